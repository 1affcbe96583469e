// Checking for a newer version and installing it on the user's consent.
#pragma once

#include "commands.h"

namespace tamblet::update {

// `check_and_update`: starts the update flow on its own thread and answers null at once.
Outcome check_and_update(const json& args, const Services& io);

}  // namespace tamblet::update
