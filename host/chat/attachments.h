// The user's attached files, written where the assistant may read them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "chat/request.h"

namespace tamblet::chat {

inline constexpr std::size_t kMaxAttachments = 8;
inline constexpr std::size_t kMaxAttachmentChars = 524'288;
inline constexpr std::size_t kMaxAttachmentNameChars = 80;

// The file name an attachment is written under: the last component of `name`, with every
// character other than letters, digits, ".", "-", "_" and space replaced by "_", cut to 80
// characters; "file.txt" when nothing is left. The result is never "", "." or ".." and holds
// no "/", so it always names an entry directly inside the attachments folder.
std::string attachment_file_name(std::string_view name);

// Replaces the folder `dir` with the first eight attachments; returns the paths written, in
// request order (a name given twice is written twice and listed twice). Failures only leave
// an attachment out.
std::vector<std::string> write_attachments(const std::filesystem::path& dir,
                                           const std::vector<Attachment>& attachments);

}  // namespace tamblet::chat
