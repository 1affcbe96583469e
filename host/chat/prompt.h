// The fixed instructions the assistant gets with every message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamblet::chat {

// Empty without attachments; otherwise an extra rule line (starting with a line break) that
// names the attached files.
std::string attachment_note(const std::vector<std::string>& paths);

// The whole prompt: the format cheat-sheet and rules around the document's path, the
// attachment note and the user's message.
std::string build_prompt(std::string_view doc_path, std::string_view note,
                         std::string_view message);

}  // namespace tamblet::chat
