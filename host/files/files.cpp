#include "files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>

#include "sys/fd.h"
#include "sys/text.h"

namespace tamblet::files {

namespace {

constexpr const char* kDefaultName = "design.md";

std::vector<FileFilter> markdown_filters() { return {{"Markdown", {"md", "markdown"}}}; }

// The page's strings are UTF-8; a path the dialog hands over may not be, so the page gets it
// with each bad byte sequence shown as U+FFFD while the file itself is reached by its bytes.
std::string display_path(const std::string& path) {
  if (sys::is_valid_utf8(path)) return path;
  return sys::encode_utf8(sys::decode_utf8_lossy(path));
}

// Reads the whole file into `text`; answers the error text on failure.
std::optional<std::string> read_text(const std::string& path, std::string& text) {
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return sys::os_error(errno);
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys::os_error(errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!sys::is_valid_utf8(text)) return "stream did not contain valid UTF-8";
  return std::nullopt;
}

// Saving through a link writes the file it points to, so the link stays a link.
std::string final_target(const std::string& path) {
  char resolved[PATH_MAX];
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::realpath(path.c_str(), resolved) != nullptr)
    return resolved;
  return path;
}

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A fresh name beside the target, created exclusively so no other writer shares it. Mode 0666
// lets the umask decide a new file's permissions, as a plain create would.
std::variant<sys::UniqueFd, std::string> create_temp(const std::string& folder,
                                                     std::string& temp_path) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path = folder + "/.tamblet-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter++) + "-" + std::to_string(rd()) + ".tmp";
    sys::UniqueFd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return fd;
    if (errno != EEXIST) return sys::os_error(errno);
  }
  return sys::os_error(EEXIST);
}

// A file that is not a plain file (a device, a pipe) cannot be replaced by renaming; it gets
// the text written into it.
std::optional<std::string> write_in_place(const std::string& path, const std::string& text) {
  sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd) return sys::os_error(errno);
  if (!sys::write_all(fd.get(), text)) return sys::os_error(errno);
  if (::close(fd.release()) != 0) return sys::os_error(errno);
  return std::nullopt;
}

// Writes the whole text to a new file in the same folder and renames it over the target, so
// a failure part-way (a full disk, a killed process) leaves the old file as it was. Writes
// the text or answers the error text.
std::optional<std::string> write_text(const std::string& path, const std::string& text) {
  const std::string target = final_target(path);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    if (S_ISDIR(old.st_mode)) return sys::os_error(EISDIR);
    if (!S_ISREG(old.st_mode)) return write_in_place(target, text);
    // Renaming would replace a read-only file that an ordinary write must not change.
    if (::access(target.c_str(), W_OK) != 0) return sys::os_error(errno);
  } else if (errno != ENOENT) {
    return sys::os_error(errno);
  }

  std::string temp_path;
  auto created = create_temp(folder_of(target), temp_path);
  if (auto* err = std::get_if<std::string>(&created)) return *err;
  sys::UniqueFd fd = std::move(std::get<sys::UniqueFd>(created));

  auto fail = [&](int err) -> std::optional<std::string> {
    fd.reset();
    ::unlink(temp_path.c_str());
    return sys::os_error(err);
  };
  if (exists) {
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(errno);
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      // Only root may give a file away; anyone else's replacement stays their own.
    }
  }
  if (!sys::write_all(fd.get(), text)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp_path.c_str(), target.c_str()) != 0) return fail(errno);
  return std::nullopt;
}

}  // namespace

Outcome open_doc(const json&, const Services& io) {
  FileDialogRequest req;
  req.filters = markdown_filters();
  const FileDialogResult chosen = io.file_dialog(req);
  if (chosen.error) return Outcome::fail(*chosen.error);
  if (!chosen.path) return Outcome::ok(nullptr);

  std::string text;
  if (auto err = read_text(*chosen.path, text)) return Outcome::fail(*err);
  json doc = json::object();
  doc["path"] = display_path(*chosen.path);
  doc["text"] = std::move(text);
  return Outcome::ok(std::move(doc));
}

Outcome save_doc(const json& args, const Services& io) {
  auto path = optional_field<std::string>(args, "path");
  const auto text = field<std::string>(args, "text");
  const auto suggest = optional_field<std::string>(args, "suggest");

  if (!path) {
    FileDialogRequest req;
    req.save = true;
    req.filters = markdown_filters();
    req.suggested_name = suggest.value_or(kDefaultName);
    const FileDialogResult chosen = io.file_dialog(req);
    if (chosen.error) return Outcome::fail(*chosen.error);
    if (!chosen.path) return Outcome::ok(nullptr);
    path = chosen.path;
  }

  if (auto err = write_text(*path, text)) return Outcome::fail(*err);
  return Outcome::ok(display_path(*path));
}

}  // namespace tamblet::files
