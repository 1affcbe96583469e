#include "update/update.h"

namespace tamblet::update {

Outcome check_and_update(const json&, const Services&) { return Outcome::fail(kNotImplemented); }

}  // namespace tamblet::update
