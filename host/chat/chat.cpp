#include "chat/chat.h"

namespace tamblet::chat {

Outcome chat(const json&, const Services&) { return Outcome::fail(kNotImplemented); }
Outcome claude_available(const json&) { return Outcome::fail(kNotImplemented); }

}  // namespace tamblet::chat
