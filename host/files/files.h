// Opening and saving design documents through native dialogs.
#pragma once

#include "commands.h"

namespace tamblet::files {

// `open_doc`: asks for a file and answers {path, text}, or null when cancelled.
Outcome open_doc(const json& args, const Services& io);

// `save_doc` with `path`, `text`, `suggest`: writes the text and answers the path, or null.
Outcome save_doc(const json& args, const Services& io);

}  // namespace tamblet::files
