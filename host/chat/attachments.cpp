#include "chat/attachments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/fd.h"
#include "sys/text.h"

namespace tamblet::chat {

namespace {

// The last component of a slash-separated name, the way a path reads it: empty components and
// "." are not components, and a name ending in ".." has no last component.
std::string_view last_component(std::string_view name) {
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    const std::size_t slash = std::min(name.find('/', pos), name.size());
    const std::string_view part = name.substr(pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  return last == ".." ? std::string_view{} : last;
}

bool is_kept(char32_t c) {
  return c == '.' || c == '-' || c == '_' || c == ' ' || sys::is_alphanumeric(c);
}

}  // namespace

std::string attachment_file_name(std::string_view name) {
  const std::string_view last = last_component(name);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t n = 0; n < kMaxAttachmentNameChars && pos < last.size(); ++n) {
    const char32_t c = sys::next_char(last, pos, sys::InvalidSkip::one_byte);
    sys::append_utf8(out, is_kept(c) ? c : U'_');
  }
  return out.empty() ? "file.txt" : out;
}

std::vector<std::string> write_attachments(const std::filesystem::path& dir,
                                           const std::vector<Attachment>& attachments) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);  // never follows a link planted in its place
  std::vector<std::string> written;
  if (attachments.empty()) return written;
  ::mkdir(dir.c_str(), 0777);
  // Files are created relative to the folder we just made, and never through a link, so that
  // nothing in a shared temporary directory can redirect them elsewhere.
  const sys::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return written;
  const std::size_t count = std::min(attachments.size(), kMaxAttachments);
  for (std::size_t i = 0; i < count; ++i) {
    const Attachment& a = attachments[i];
    const std::string file_name = attachment_file_name(a.name);
    const sys::UniqueFd file(::openat(folder.get(), file_name.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file || !sys::write_all(file.get(), sys::take_chars(a.text, kMaxAttachmentChars)))
      continue;
    written.push_back((dir / file_name).string());
  }
  return written;
}

}  // namespace tamblet::chat
