#include "files/files.h"

namespace tamblet::files {

Outcome open_doc(const json&, const Services&) { return Outcome::fail(kNotImplemented); }
Outcome save_doc(const json&, const Services&) { return Outcome::fail(kNotImplemented); }

}  // namespace tamblet::files
