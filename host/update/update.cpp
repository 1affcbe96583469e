/*
 * Asks the update server for its latest version, offers it when it is newer, and runs the
 * downloaded installer once its signature matches the configured public key. check_and_update
 * gathers the settings and hands them to a detached thread, where run_update_flow fetches,
 * compares, asks and installs in that order. The user learns the result from message boxes; the
 * returned Outcome only tells whether the thread started. The script and its signature sit in a
 * temporary folder that lasts until install returns.
 */
#include "update/update.h"

#include <sodium.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "config.h"
#include "sys/process.h"
#include "sys/text.h"

namespace tamblet::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnreachable = "could not reach the update server";
constexpr const char* kNoVersion = "the update server returned no version";
constexpr const char* kInstallerFailed = "the installer did not finish successfully";
constexpr const char* kUnverified = "the installer signature could not be verified";
constexpr const char* kDownloading = "Downloading update…";

// Every request is https from start to end: `-q` keeps a ~/.curlrc from switching off
// certificate checks, and the two protocol options keep a redirect from leaving https.
std::vector<std::string> curl_args(const std::string& curl) {
  // With -f an HTTP error such as 404 becomes a failing exit status, which is what callers test;
  // -L follows redirects.
  return {curl, "-q", "-fsSL", "--proto", "=https", "--proto-redir", "=https"};
}

void show(const Services& io, std::string title, std::string message, MessageKind kind) {
  if (io.message_box) io.message_box({std::move(title), std::move(message), kind, {}});
}

// A type of its own, so that the variant can tell an error text from a version string.
struct CheckError {
  std::string text;
};

std::variant<std::string, CheckError> fetch_latest_version(const FlowConfig& config) {
  // This also guards the installer downloads, since run_update_flow calls install with the same
  // config only after this function has succeeded.
  if (!config.base_url.starts_with("https://")) return CheckError{kUnreachable};
  auto curl = sys::find_program("curl", config.search_path);
  if (auto* err = std::get_if<int>(&curl))
    return CheckError{"could not run curl: " + sys::os_error(*err)};
  auto args = curl_args(std::get<std::string>(curl));
  args.push_back(config.base_url + "/releases/latest/VERSION");
  auto run = sys::run_captured(args);
  if (auto* err = std::get_if<int>(&run))
    return CheckError{"could not run curl: " + sys::os_error(*err)};
  const sys::Captured& done = std::get<sys::Captured>(run);
  if (!done.status.success()) return CheckError{kUnreachable};
  std::string latest = clean_version_text(done.out);
  if (latest.empty()) return CheckError{kNoVersion};
  return latest;
}

// A folder only this user can enter, removed with everything in it on every way out.
class PrivateDir {
 public:
  static std::variant<PrivateDir, int> create(const std::string& root) {
    std::string pattern = root + "/tamblet-update-XXXXXX";
    // mkdtemp overwrites the X's in place, so the pattern must be writable and afterwards holds
    // the real path. It creates the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) return errno;
    return PrivateDir(std::move(pattern));
  }
  // The source must end up empty, or its destructor would delete the folder the new object now
  // owns; a plain string move does not promise that.
  PrivateDir(PrivateDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir() {
    if (path_.empty()) return;
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  // Private because the object deletes whatever path it holds, with all its contents; only create,
  // which has just made the folder, may supply one.
  explicit PrivateDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file is normal; only a read error counts as failure. An empty file
  // gives an empty string, not nullopt.
  if (in.bad()) return std::nullopt;
  return data;
}

std::optional<std::vector<unsigned char>> decode_public_key(std::string_view hex) {
  // Two hex digits per byte: a 32-byte key needs exactly 64 characters.
  if (hex.size() != 2 * crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  std::vector<unsigned char> key(crypto_sign_PUBLICKEYBYTES);
  std::size_t len = 0;
  const char* end = nullptr;
  // With no ignored characters allowed, decoding stops at the first non-hex one; checking the
  // length and the end pointer makes sure the whole text was used.
  if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &len, &end) != 0 ||
      len != key.size() || end != hex.data() + hex.size())
    return std::nullopt;
  return key;
}

std::string could_not_run_installer(int err) {
  return "could not run the installer: " + sys::os_error(err);
}

// Downloads the installer and its signature, and runs the installer once the signature holds.
// Returns the error text for the "Update failed" box.
std::optional<std::string> install(const Services& io, const FlowConfig& config) {
  // Without a key nothing could ever be verified: refuse before downloading anything.
  if (!decode_public_key(config.public_key_hex)) return kUnverified;
  // Progress only: the result is dropped, and the installation goes on without a listener.
  if (io.emit) (void)io.emit("update-status", kDownloading);

  auto curl = sys::find_program("curl", config.search_path);
  if (auto* err = std::get_if<int>(&curl)) return could_not_run_installer(*err);
  const std::string temp_root = config.temp_root.starts_with('/') ? config.temp_root : "/tmp";
  auto made = PrivateDir::create(temp_root);
  if (auto* err = std::get_if<int>(&made)) return could_not_run_installer(*err);
  // `made` owns the folder and `dir` only refers to it, so `made` must live until the installer
  // has ended.
  const PrivateDir& dir = std::get<PrivateDir>(made);
  const std::string script = dir.file("install.sh");
  const std::string signature = dir.file("install.sh.sig");

  // A failed download is an installer that did not finish; a missing signature is not
  // verified.
  auto download = [&](const std::string& url, const std::string& to) -> std::variant<bool, int> {
    auto args = curl_args(std::get<std::string>(curl));
    args.insert(args.end(), {"-o", to, url});
    auto run = sys::run_captured(args);
    // An error number means curl could not be started; false means it ran and failed. The callers
    // report the two differently.
    if (auto* err = std::get_if<int>(&run)) return *err;
    return std::get<sys::Captured>(run).status.success();
  };
  auto got_script = download(config.base_url + "/install.sh", script);
  if (auto* err = std::get_if<int>(&got_script)) return could_not_run_installer(*err);
  if (!std::get<bool>(got_script)) return kInstallerFailed;
  auto got_signature = download(config.base_url + "/install.sh.sig", signature);
  if (auto* err = std::get_if<int>(&got_signature)) return could_not_run_installer(*err);
  if (!std::get<bool>(got_signature)) return kUnverified;

  auto script_text = read_file(script);
  auto signature_text = read_file(signature);
  if (!script_text || !signature_text ||
      !signature_verifies(*script_text, *signature_text, config.public_key_hex))
    return kUnverified;

  // Nothing from the download is executed before this point, so the signature check above must
  // stay ahead of it.
  auto sh = sys::find_program("sh", config.search_path);
  if (auto* err = std::get_if<int>(&sh)) return could_not_run_installer(*err);
  // The folder is private to this user, so the file run is the file checked.
  auto ran = sys::run_inherited({std::get<std::string>(sh), script});
  if (auto* err = std::get_if<int>(&ran)) return could_not_run_installer(*err);
  if (!std::get<sys::ExitStatus>(ran).success()) return kInstallerFailed;
  return std::nullopt;
}

}  // namespace

FlowConfig config_from_environment() {
  const char* path = ::getenv("PATH");
  const char* tmp = ::getenv("TMPDIR");
  return {
      .current_version = config::kVersion,
      .base_url = base_url(),
      .public_key_hex = config::kUpdatePublicKey,
      // execvp's own default when PATH is unset.
      .search_path = path ? path : "/bin:/usr/bin",
      .temp_root = tmp && tmp[0] == '/' ? tmp : "/tmp",
  };
}

Outcome check_and_update(const json&, const Services& io) {
  // The environment is read on the calling thread, and the new thread then works from its own
  // copy.
  FlowConfig config = config_from_environment();
  try {
    // io is captured by copy because the detached thread can outlive this call and the caller's
    // object.
    std::thread([io, config = std::move(config)] {
      try {
        run_update_flow(io, config);
      } catch (...) {
        // A background thread has nobody to hand an exception to; the user has seen every
        // box the flow got to, and the process must not end over an update check.
      }
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws this when the system cannot start a thread, and the flow has then not
    // begun.
    return Outcome::fail(e.what());
  }
  return Outcome::ok();
}

void run_update_flow(const Services& io, const FlowConfig& config) {
  const std::string& current = config.current_version;
  auto fetched = fetch_latest_version(config);
  if (auto* err = std::get_if<CheckError>(&fetched)) {
    show(io, "Update check failed", err->text, MessageKind::error);
    return;
  }
  const std::string& latest = std::get<std::string>(fetched);
  if (!is_newer(latest, current)) {
    show(io, "Tamblet is up to date", "You're on the latest version (" + current + ").",
         MessageKind::info);
    return;
  }
  // The button order matters: the test below goes on only for result 0, the place of "Update" in
  // this list. Without a message box there is no consent, so nothing is installed.
  const MessageBoxRequest offer{
      "Update available",
      "Version " + latest + " is available (you have " + current + ").\n\n" +
          "Update now? Tamblet will reinstall, then you'll need to reopen it.",
      MessageKind::info,
      {"Update", "Not now"}};
  // Only "Update" goes on; "Not now" and closing the box end the sequence silently.
  if (!io.message_box || io.message_box(offer) != 0) return;
  if (auto err = install(io, config)) {
    show(io, "Update failed", *err, MessageKind::error);
    return;
  }
  show(io, "Update installed", "Updated to " + latest + ". Quit and reopen Tamblet to finish.",
       MessageKind::info);
}

std::string base_url() {
  const char* value = ::getenv("TAMBLET_BASE_URL");
  // An unset variable or one that is not valid UTF-8 falls back to the built-in address.
  if (value && sys::is_valid_utf8(value)) return value;
  return config::kUpdateBaseUrl;
}

std::optional<std::vector<unsigned char>> parse_signature(std::string_view text) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // A signature is 64 bytes, so 128 hex digits must remain after trimming; a file of 128 digits
  // and a final newline passes.
  if (text.size() != 2 * crypto_sign_BYTES) return std::nullopt;
  std::vector<unsigned char> sig(crypto_sign_BYTES);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_hex2bin(sig.data(), sig.size(), text.data(), text.size(), nullptr, &len, &end) != 0 ||
      len != sig.size() || end != text.data() + text.size())
    return std::nullopt;
  return sig;
}

bool signature_verifies(std::string_view data, std::string_view signature_text,
                        std::string_view public_key_hex) {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return false;
  auto key = decode_public_key(public_key_hex);
  auto sig = parse_signature(signature_text);
  if (!key || !sig) return false;
  // The library reads a fixed number of bytes through the key and signature pointers, which is why
  // both decoders insist on exact sizes. It returns 0 for a match.
  return crypto_sign_verify_detached(sig->data(),
                                     reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key->data()) == 0;
}

}  // namespace tamblet::update
