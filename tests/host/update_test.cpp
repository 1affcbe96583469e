/*
 * Tests the updater from its text helpers up to the whole flow: ask for the version, offer it,
 * download the installer and its signature, verify, run. The flow first meets a shell script named
 * curl that logs its arguments and answers from a folder, then the real curl and a local HTTPS
 * server. Recorder plays the user: it answers the offer and stores boxes and events. Tests judge a
 * run by those boxes and events, the curl log, the marker file that the installer writes, and the
 * temporary folder, which must end up empty.
 */
#include "temp_dir.h"
#include "update/update.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "config.h"

namespace tamblet::update {
namespace {

namespace fs = std::filesystem;
using tamblet::testing::TempDir;
using tamblet::testing::write_file;

// ---- small helpers -------------------------------------------------------------------------

// Sets or unsets one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may no longer be
    // valid once setenv or unsetenv has run.
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // An empty `old_` means the variable was not set at all. That differs from being set to an empty
  // text, so the variable is removed in that case.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  // A copy would restore the variable a second time, at the end of its own life.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A file that cannot be opened reads as empty text; curl_calls relies on this to report no calls
// when there is no log.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool is_empty_dir(const fs::path& dir) { return fs::is_empty(dir); }

// Runs the rest of a scope in another working folder.
class ScopedCwd {
 public:
  // `old_` is filled before the body changes the folder, so it holds the folder to return to.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

// Mode 0755, needed for the fake curl, which is started as a program of its own.
constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;

// A signing key made for one test.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];

  TestKey() {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure and a test may make several keys.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(pk, sk);
  }
  std::string public_hex() const {
    // Two digits for each byte and a closing zero: a 32-byte key needs 65 characters.
    char hex[2 * crypto_sign_PUBLICKEYBYTES + 1];
    return sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
  }
  std::string raw_signature(std::string_view data) const {
    // A detached signature has a fixed size of 64 bytes, so its length is not asked for.
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), sk);
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
  // The form the server publishes: hex digits and a final newline.
  std::string signature(std::string_view data) const {
    std::string raw = raw_signature(data);
    // 64 bytes become 128 digits, so the returned text is 129 characters long with its newline.
    char hex[2 * crypto_sign_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    return std::string(hex) + "\n";
  }
};

// Message boxes and events as the user would have seen them.
struct Recorder {
  std::vector<MessageBoxRequest> boxes;
  std::vector<std::pair<std::string, json>> events;
  int answer = 1;  // to "Update available": 0 Update, 1 Not now, -1 closed
  // What `emit` returns: nothing means the event was sent, a text is the reason it was not.
  std::optional<std::string> emit_error;

  // The callbacks hold `this`, so the Recorder must outlive the Services made from it. Assigning a
  // fresh Recorder to the same variable between cases is fine, since the object stays at its
  // address.
  Services services() {
    Services io;
    io.message_box = [this](const MessageBoxRequest& r) {
      boxes.push_back(r);
      // Only the offer gives a choice; any other box is answered with 0.
      return r.title == "Update available" ? answer : 0;
    };
    io.emit = [this](const std::string& event, const json& payload) {
      events.emplace_back(event, payload);
      return emit_error;
    };
    return io;
  }
};

const std::string kOffer = "Update now? Tamblet will reinstall, then you'll need to reopen it.";
constexpr const char* kUnverified = "the installer signature could not be verified";
constexpr const char* kNotFinished = "the installer did not finish successfully";
constexpr const char* kNoSuchFile = "No such file or directory (os error 2)";

// `latest` is the cleaned text, without a leading v, but with any suffix such as "-rc.1" still in
// place.
std::string offer(const std::string& latest, const std::string& current) {
  return "Version " + latest + " is available (you have " + current + ").\n\n" + kOffer;
}

// ---- version texts -------------------------------------------------------------------------

TEST(UpdateVersion, ComparesComponentByComponentAsNumbers) {
  struct Case {
    const char* latest;
    const char* current;
    bool newer;
  };
  // Missing components count as 0, so 0.1 and 0.1.0 are equal and neither is newer.
  // 18446744073709551615 is the largest 64-bit value and still counts; one more does not fit and
  // becomes 0.
  const Case cases[] = {
      {"0.2.0", "0.1.0", true},
      {"v0.2.0", "0.1.0", true},
      {"0.1", "0.1.0", false},
      {"0.1.0", "0.1", false},
      {"0.1.0-rc1", "0.1.0", false},  // the text after `-` is dropped
      {"0.1.0-rc.1", "0.1.0", true},  // split at dots first: 0.1.0.1
      {"1.10.0", "1.9.3", true},      // numbers, not text
      {"1.9.3", "1.10.0", false},
      {"0.0.9", "0.1.0", false},  // never a downgrade
      {"1.0.0.1", "1.0.0", true},
      {"1.0.0", "1.0.0.0", false},
      {"1..2", "1.0.1", true},    // an empty piece is 0
      {"+1.0.0", "0.9.9", true},  // a leading + is a number
      {"1.a.5", "1.0.4", true},   // "a" counts as 0
      {"garbage", "0.1.0", false},
      {"18446744073709551615", "1", true},
      {"18446744073709551616", "1", false},  // too large counts as 0
      {"-1.0", "0.1", false},
      {"", "0.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
  }
}

TEST(UpdateVersion, ParsesEachDotSeparatedPiece) {
  using V = std::vector<std::uint64_t>;
  // The text is split at dots first, then each piece loses what follows its first `-`: "1-2-3.4"
  // gives "1-2-3" and "4", so 1 and 4. What remains must be a whole decimal number, with at most a
  // plus sign before it; "1e3", "0x10" and " 1" therefore count as 0 and not as their leading
  // digits.
  const std::pair<const char*, V> cases[] = {
      {"0.1.0-rc.1", {0, 1, 0, 1}},
      {"vv1..2", {1, 0, 2}},
      {"", {0}},
      {"+7", {7}},
      {"+", {0}},
      {"1-2-3.4", {1, 4}},
      {" 1", {0}},
      {"1.", {1, 0}},
      {"007.08", {7, 8}},
      {"1.+-2", {1, 0}},
      {"1e3", {0}},
      {"0x10", {0}},
  };
  for (const auto& [text, parts] : cases) EXPECT_EQ(parse_version(text), parts) << text;
}

TEST(UpdateVersion, CleansTheServersAnswer) {
  // The order of the steps shows in the results: white space is trimmed before the leading v's go,
  // so "v 1.0" keeps its inner space. The cleaned text is what the user sees, so invalid bytes
  // must become valid characters here.
  const std::pair<std::string, std::string> cases[] = {
      {"v0.2.0\n", "0.2.0"},
      {" \t0.1\r\n", "0.1"},
      {"vvv1.2", "1.2"},
      {"v", ""},
      {"  \n\t ", ""},
      {"", ""},
      {"V1.0", "V1.0"},   // only a lowercase v is a prefix
      {"v 1.0", " 1.0"},  // trimming comes before the v
      {"\xc2\xa0"
       "1.0\xe3\x80\x80",
       "1.0"},  // Unicode spaces trim too
      {"\xff"
       "1.0",
       "\xef\xbf\xbd"
       "1.0"},                             // invalid bytes become U+FFFD
      {"1.0\xe1\x80", "1.0\xef\xbf\xbd"},  // a cut-off sequence is one U+FFFD
  };
  for (const auto& [body, shown] : cases) EXPECT_EQ(clean_version_text(body), shown) << body;
}

TEST(UpdateBaseUrl, TakesTheEnvironmentWhenItIsUnicode) {
  // A null value stands for an unset variable. An unset variable and one that is not valid UTF-8
  // both fall back to the built-in URL, while an empty one is taken as it is.
  const std::pair<const char*, std::string> cases[] = {
      {nullptr, config::kUpdateBaseUrl},
      {"", ""},  // set but empty is still set
      {"https://mirror.example.test/tamblet", "https://mirror.example.test/tamblet"},
      {"http://plain.example.test", "http://plain.example.test"},  // refused later, not here
      {"https://bad.example.test/\xff", config::kUpdateBaseUrl},
  };
  for (const auto& [value, expected] : cases) {
    // Made inside the loop, so each round starts from the original environment.
    ScopedEnv env("TAMBLET_BASE_URL", value);
    EXPECT_EQ(base_url(), expected) << (value ? value : "(unset)");
  }
}

TEST(UpdateSignature, AcceptsOnlyHexTextOfTheRightLength) {
  TestKey key;
  const std::string hex = key.signature("x");  // 128 digits and "\n"
  const std::string digits = hex.substr(0, 128);
  std::string upper = digits;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // White space around the digits is trimmed, but a space between them is refused. 126 digits are
  // one byte too few and 130 one byte too many.
  const std::pair<std::string, bool> cases[] = {
      {hex, true},
      {digits, true},
      {"  " + digits + "\r\n\n", true},
      {upper, true},
      {digits.substr(0, 126), false},
      {digits + "00", false},
      {digits.substr(0, 64) + " " + digits.substr(64), false},
      {key.raw_signature("x"), false},
      {std::string(128, 'g'), false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(parse_signature(text).has_value(), ok) << text;
}

TEST(UpdateSignature, VerifiesOnlyTheSignedBytesWithTheFixedKey) {
  TestKey key, other;
  const std::string script = "#!/bin/sh\necho hi\n";
  EXPECT_TRUE(signature_verifies(script, key.signature(script), key.public_hex()));
  EXPECT_FALSE(signature_verifies(script + " ", key.signature(script), key.public_hex()));
  EXPECT_FALSE(signature_verifies(script, other.signature(script), key.public_hex()));
  // A key that is empty or, as below, one byte short makes verification fail with false; it must
  // not throw or read past the end of the key.
  EXPECT_FALSE(signature_verifies(script, key.signature(script), ""));
  EXPECT_FALSE(signature_verifies(script, key.signature(script), key.public_hex().substr(2)));
}

// ---- the flow against a fake curl ----------------------------------------------------------

// A `curl` script first on the search path. It logs its arguments (one per line, each call
// ended by "--end--") and answers from responses/<last URL segment>: the body, with an exit
// status from <name>.exit when that exists; a missing body is curl's 404 (exit 22).
class UpdateFlow : public ::testing::Test {
 protected:
  // `marker_` is only a path here. The file must not exist until an installer runs, since its
  // presence is the proof that one did.
  void SetUp() override {
    bin_ = dir_.path() / "bin";
    responses_ = dir_.path() / "responses";
    temp_ = dir_.path() / "tmp";
    marker_ = dir_.path() / "installer-ran";
    fs::create_directories(bin_);
    fs::create_directories(responses_);
    fs::create_directories(temp_);
    const std::string root = dir_.path().string();
    write_file(
        bin_ / "curl",
        "#!/bin/sh\n"
        "log='" +
            root +
            "/curl.log'\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
            "echo --end-- >> \"$log\"\n"
            "out= url=\n"
            "while [ $# -gt 0 ]; do\n"
            "  case \"$1\" in -o) out=$2; shift ;; *) url=$1 ;; esac\n"
            "  shift\n"
            "done\n"
            "resp='" +
            root +
            "/responses/'\"${url##*/}\"\n"
            "if [ ! -f \"$resp\" ]; then\n"
            "  echo 'curl: (22) The requested URL returned error: 404' >&2; exit 22\n"
            "fi\n"
            "code=0; [ -f \"$resp.exit\" ] && code=$(cat \"$resp.exit\")\n"
            "if [ \"$code\" != 0 ]; then echo \"curl: ($code) failed\" >&2; exit \"$code\"; fi\n"
            "if [ -n \"$out\" ]; then cat \"$resp\" > \"$out\"; else cat \"$resp\"; fi\n",
        kExecutable);
  }

  // An exit code of 0 writes no .exit file and does not remove an earlier one, so tests that reuse
  // a name clear the folder or the file first.
  void serve(const std::string& name, std::string_view body, int exit_code = 0) {
    write_file(responses_ / name, body);
    if (exit_code) write_file(responses_ / (name + ".exit"), std::to_string(exit_code));
  }

  // An installer that leaves its own path in the marker file, then ends with `tail`.
  std::string installer(const std::string& tail = "exit 0") {
    return "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker_.string() + "'\n" + tail + "\n";
  }

  // The signature covers exactly the bytes that are served, so a release made here verifies with
  // `key_`.
  void serve_release(const std::string& version, const std::string& script) {
    serve("VERSION", version);
    serve("install.sh", script);
    serve("install.sh.sig", key_.signature(script));
  }

  FlowConfig config(const std::string& current = "0.1.0") {
    // The folder of the fake comes first, so it is found before a real curl; the system folders
    // follow because the flow also looks up `sh` there. The key is the one that serve_release
    // signs with.
    return {.current_version = current,
            .base_url = kBase,
            .public_key_hex = key_.public_hex(),
            .search_path = bin_.string() + ":/usr/bin:/bin",
            .temp_root = temp_.string()};
  }

  // The flow runs on the calling thread, so its boxes and events are complete when this returns.
  void run(const FlowConfig& cfg) { run_update_flow(recorder_.services(), cfg); }

  std::vector<std::vector<std::string>> curl_calls() {
    // Starts with one empty call and opens another at each "--end--", so the last one is always
    // surplus and is removed at the end. Three logged calls make four lists, of which three
    // remain; with no log the result is empty.
    std::vector<std::vector<std::string>> calls(1);
    std::istringstream log(read_text(dir_.path() / "curl.log"));
    for (std::string line; std::getline(log, line);) {
      if (line == "--end--")
        calls.emplace_back();
      else
        calls.back().push_back(line);
    }
    calls.pop_back();
    return calls;
  }

  static std::vector<std::string> https_only(std::vector<std::string> rest) {
    // curl heeds -q only as its first argument; it then skips the user's configuration file.
    // "=https" permits that protocol alone, once for the request and once for redirects. These are
    // six arguments, a number the index in the install test depends on.
    std::vector<std::string> args = {"-q", "-fsSL", "--proto", "=https", "--proto-redir", "=https"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }

  void expect_single_box(const std::string& title, const std::string& message, MessageKind kind) {
    // A failed ASSERT leaves only this helper, not the test that called it. It guards the index
    // below.
    ASSERT_EQ(recorder_.boxes.size(), 1u);
    EXPECT_EQ(recorder_.boxes[0].title, title);
    EXPECT_EQ(recorder_.boxes[0].message, message);
    EXPECT_EQ(recorder_.boxes[0].kind, kind);
    EXPECT_TRUE(recorder_.boxes[0].buttons.empty());
  }

  // After "Update": the offer, then one more box.
  void expect_install_result(const std::string& title, const std::string& message,
                             MessageKind kind) {
    ASSERT_EQ(recorder_.boxes.size(), 2u);
    EXPECT_EQ(recorder_.boxes[0].title, "Update available");
    EXPECT_EQ(recorder_.boxes[1].title, title);
    EXPECT_EQ(recorder_.boxes[1].message, message);
    EXPECT_EQ(recorder_.boxes[1].kind, kind);
    EXPECT_TRUE(recorder_.boxes[1].buttons.empty());
    // Holds after success and failure alike: the flow has to remove its private folder on every
    // path tested through this helper.
    EXPECT_TRUE(is_empty_dir(temp_)) << "the downloaded files are left behind";
  }

  // Only the fake curl receives this address, so the host need not exist.
  static constexpr const char* kBase = "https://updates.example.test";
  TempDir dir_;
  TestKey key_;
  Recorder recorder_;
  fs::path bin_, responses_, temp_, marker_;
};

TEST_F(UpdateFlow, TellsTheOutcomeOfTheCheck) {
  struct Case {
    const char* current;
    std::optional<std::string> body;  // nothing: 404
    int curl_exit;
    std::string title;
    std::string message;
    MessageKind kind;
  };
  const auto info = MessageKind::info, error = MessageKind::error;
  const std::string up_to_date = "You're on the latest version (0.1.0).";
  const Case cases[] = {
      {"0.1.0", "v0.2.0\n", 0, "Update available", offer("0.2.0", "0.1.0"), info},
      {"0.1.0", "0.1", 0, "Tamblet is up to date", up_to_date, info},
      {"0.1.0", "0.1.0-rc1", 0, "Tamblet is up to date", up_to_date, info},
      {"0.1.0", "0.1.0-rc.1\n", 0, "Update available", offer("0.1.0-rc.1", "0.1.0"), info},
      {"1.9.3", "1.10.0", 0, "Update available", offer("1.10.0", "1.9.3"), info},
      {"0.1.0", "v0.0.9\n", 0, "Tamblet is up to date", up_to_date, info},
      {"0.1.0", "not a version", 0, "Tamblet is up to date", up_to_date, info},
      {"0.1.0", "", 0, "Update check failed", "the update server returned no version", error},
      {"0.1.0", " \n\t ", 0, "Update check failed", "the update server returned no version", error},
      {"0.1.0", "v", 0, "Update check failed", "the update server returned no version", error},
      {"0.1.0", std::nullopt, 0, "Update check failed", "could not reach the update server", error},
      {"0.1.0", "0.2.0", 6, "Update check failed", "could not reach the update server", error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.value_or("(404)"));
    // The fake appends to its log, so an old one would spoil the count of calls. The responses go
    // as a whole, to drop a VERSION.exit left by an earlier case.
    fs::remove(dir_.path() / "curl.log");
    fs::remove_all(responses_);
    if (c.body) serve("VERSION", *c.body, c.curl_exit);
    recorder_ = Recorder{};  // declines the offer

    run(config(c.current));

    ASSERT_EQ(recorder_.boxes.size(), 1u);
    const auto& box = recorder_.boxes[0];
    EXPECT_EQ(box.title, c.title);
    EXPECT_EQ(box.message, c.message);
    EXPECT_EQ(box.kind, c.kind);
    if (c.title == "Update available")
      EXPECT_EQ(box.buttons, (std::vector<std::string>{"Update", "Not now"}));
    else
      EXPECT_TRUE(box.buttons.empty());
    EXPECT_TRUE(recorder_.events.empty());
    const auto calls = curl_calls();
    // One call means that the check itself downloads nothing but the version, even when there is
    // something to offer.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], https_only({std::string(kBase) + "/releases/latest/VERSION"}));
  }
}

TEST_F(UpdateFlow, DecliningOrClosingTheOfferRunsNothing) {
  // The release is complete and validly signed, so the user's answer is the only thing that can
  // stop the install.
  serve_release("0.2.0", installer());
  // 1 is the "Not now" button and -1 a closed box; both must count as a refusal.
  for (int answer : {1, -1}) {
    SCOPED_TRACE(answer);
    fs::remove(dir_.path() / "curl.log");
    recorder_ = Recorder{};
    recorder_.answer = answer;

    run(config());

    ASSERT_EQ(recorder_.boxes.size(), 1u);
    EXPECT_EQ(recorder_.boxes[0].title, "Update available");
    EXPECT_TRUE(recorder_.events.empty());
    EXPECT_EQ(curl_calls().size(), 1u);
    EXPECT_FALSE(fs::exists(marker_));
    EXPECT_TRUE(is_empty_dir(temp_));
  }
}

TEST_F(UpdateFlow, RefusesABaseUrlThatIsNotHttpsWithoutAnyRequest) {
  // A version that would be newer: if a request did get through, the box would be an offer and not
  // this error.
  serve("VERSION", "9.9.9");
  // The prefix is matched exactly, so upper case and a leading space are refused too, although the
  // first is a valid way to write an https URL.
  for (const char* url : {"", "http://updates.example.test", "HTTPS://updates.example.test",
                          "ftp://updates.example.test", " https://updates.example.test"}) {
    SCOPED_TRACE(url);
    recorder_ = Recorder{};
    auto cfg = config();
    cfg.base_url = url;

    run(cfg);

    expect_single_box("Update check failed", "could not reach the update server",
                      MessageKind::error);
    // The fake logs before it does anything else, so a missing log shows that it was never
    // started.
    EXPECT_FALSE(fs::exists(dir_.path() / "curl.log"));
  }
}

TEST_F(UpdateFlow, EmptyBaseUrlFromTheEnvironmentIsRefused) {
  serve("VERSION", "9.9.9");
  ScopedEnv env("TAMBLET_BASE_URL", "");
  auto cfg = config_from_environment();
  EXPECT_EQ(cfg.base_url, "");
  // This literal has to change together with the version that config_from_environment reports.
  EXPECT_EQ(cfg.current_version, "0.1.0");
  // The fake is put on the search path so that a request, if one were made, would reach it and
  // leave a log.
  cfg.search_path = config().search_path;

  run(cfg);

  expect_single_box("Update check failed", "could not reach the update server", MessageKind::error);
  EXPECT_FALSE(fs::exists(dir_.path() / "curl.log"));
}

TEST_F(UpdateFlow, NamesTheSystemErrorWhenCurlCannotBeRun) {
  const fs::path empty = dir_.path() / "empty";
  const fs::path unrunnable = dir_.path() / "unrunnable";
  fs::create_directories(empty);
  // The file exists but has no execute bit, so the search ends with EACCES instead of ENOENT.
  write_file(unrunnable / "curl", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  const std::pair<std::string, std::string> cases[] = {
      {empty.string(), kNoSuchFile},
      {"", kNoSuchFile},
      // A relative entry never finds a program in the current folder.
      {"bin", kNoSuchFile},
      {unrunnable.string(), "Permission denied (os error 13)"},
  };
  ScopedCwd cwd(dir_.path());  // so that the relative entry "bin" would hit the fake
  for (const auto& [path, error] : cases) {
    SCOPED_TRACE(path);
    recorder_ = Recorder{};
    auto cfg = config();
    cfg.search_path = path;

    run(cfg);

    expect_single_box("Update check failed", "could not run curl: " + error, MessageKind::error);
  }
  // No round clears the log, so one check at the end covers all the cases.
  EXPECT_FALSE(fs::exists(dir_.path() / "curl.log"));
}

TEST_F(UpdateFlow, InstallsAVerifiedInstallerFromAPrivateFile) {
  serve_release("v0.2.0\n", installer());
  // Accepts the offer; the default answer would end the flow there.
  recorder_.answer = 0;

  run(config());

  expect_install_result("Update installed", "Updated to 0.2.0. Quit and reopen Tamblet to finish.",
                        MessageKind::info);
  // The page hears of the download once; the result is told through a message box, not a second
  // event.
  ASSERT_EQ(recorder_.events.size(), 1u);
  EXPECT_EQ(recorder_.events[0].first, "update-status");
  EXPECT_EQ(recorder_.events[0].second, json("Downloading update…"));

  const auto calls = curl_calls();
  // The order is fixed: version, installer, signature.
  ASSERT_EQ(calls.size(), 3u);
  ASSERT_EQ(calls[1].size(), 9u);
  // The six shared arguments fill indexes 0 to 5, -o is 6, the path 7 and the URL 8, nine in all.
  // The path has to be read from the log, because the name of the private folder differs from run
  // to run.
  const fs::path script = calls[1][7];
  EXPECT_EQ(calls[1], https_only({"-o", script.string(), std::string(kBase) + "/install.sh"}));
  EXPECT_EQ(script.filename(), "install.sh");
  // The grandparent is the temporary root, so the installer lies in a folder of its own inside it.
  EXPECT_EQ(script.parent_path().parent_path(), temp_);
  const fs::path sig = script.parent_path() / "install.sh.sig";
  EXPECT_EQ(calls[2], https_only({"-o", sig.string(), std::string(kBase) + "/install.sh.sig"}));

  // The installer ran as `sh <that file>`, and the file is gone again.
  ASSERT_TRUE(fs::exists(marker_));
  // The marker holds the installer's `$0`, the path that `sh` was given, so this shows that the
  // downloaded file itself was run.
  EXPECT_EQ(read_text(marker_), script.string());
  EXPECT_FALSE(fs::exists(script.parent_path()));
}

TEST_F(UpdateFlow, AFailingInstallerIsReported) {
  // The second tail ends the shell by a signal, so there is no exit status at all; this must count
  // as a failure just like exit 3.
  for (const char* tail : {"exit 3", "kill -KILL $$"}) {
    SCOPED_TRACE(tail);
    // Removed so that the check below proves a run in this round and not in the one before.
    fs::remove(marker_);
    serve_release("0.2.0", installer(tail));
    recorder_ = Recorder{};
    recorder_.answer = 0;

    run(config());

    expect_install_result("Update failed", kNotFinished, MessageKind::error);
    EXPECT_TRUE(fs::exists(marker_));
  }
}

TEST_F(UpdateFlow, NeverRunsAnInstallerWhoseSignatureDoesNotVerify) {
  const std::string script = installer();
  TestKey other;
  struct Case {
    const char* name;
    std::optional<std::string> signature;  // nothing: 404
    std::string public_key;                // "key" stands for the test's own key
  };
  // The signature cases keep a good key and spoil the signature; the key cases keep a good
  // signature and spoil the key. 126 digits are 63 of the 64 signature bytes, and 62 digits are 31
  // of the 32 key bytes. All of them must end in the same message.
  const Case cases[] = {
      {"missing", std::nullopt, "key"},
      {"of other bytes", key_.signature(script + "\n"), "key"},
      {"by another key", other.signature(script), "key"},
      {"not hex", "this is not a signature\n", "key"},
      {"raw bytes instead of hex", key_.raw_signature(script), "key"},
      {"cut short", key_.signature(script).substr(0, 126), "key"},
      {"no key configured", key_.signature(script), ""},
      {"key is not hex", key_.signature(script), std::string(64, 'z')},
      {"key too short", key_.signature(script), key_.public_hex().substr(0, 62)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.path() / "curl.log");
    fs::remove_all(responses_);
    serve("VERSION", "0.2.0");
    serve("install.sh", script);
    if (c.signature) serve("install.sh.sig", *c.signature);
    recorder_ = Recorder{};
    // The user accepts in every case, so verification alone has to stop the installer.
    recorder_.answer = 0;
    auto cfg = config();
    if (c.public_key != "key") cfg.public_key_hex = c.public_key;

    run(cfg);

    expect_install_result("Update failed", kUnverified, MessageKind::error);
    EXPECT_FALSE(fs::exists(marker_));
    // With a usable key the flow announces the download and makes three requests before it can
    // judge the signature. With an unusable key it stops after the version request.
    if (c.public_key == "key") {
      EXPECT_EQ(curl_calls().size(), 3u);
      EXPECT_EQ(recorder_.events.size(), 1u);
    } else {
      // Nothing could ever verify, so nothing is downloaded and no download announced.
      EXPECT_EQ(curl_calls().size(), 1u);
      EXPECT_TRUE(recorder_.events.empty());
    }
  }
}

TEST_F(UpdateFlow, AnInstallerThatCannotBeDownloadedDidNotFinish) {
  serve("VERSION", "0.2.0");
  // A valid signature of an empty text: if a failed download were taken for an empty installer, it
  // would verify and run, and this test would fail.
  serve("install.sh.sig", key_.signature(""));
  for (int exit_code : {0, 35}) {  // 404, TLS failure
    SCOPED_TRACE(exit_code);
    fs::remove(dir_.path() / "curl.log");
    // fs::remove merely returns false for a file that is not there, so the first round passes
    // through here as well. Without a body the fake answers 404.
    fs::remove(responses_ / "install.sh");
    fs::remove(responses_ / "install.sh.exit");
    if (exit_code) serve("install.sh", installer(), exit_code);
    recorder_ = Recorder{};
    recorder_.answer = 0;

    run(config());

    expect_install_result("Update failed", kNotFinished, MessageKind::error);
    // The two calls are the version and the installer.
    EXPECT_EQ(curl_calls().size(), 2u) << "the signature is not fetched for nothing";
    EXPECT_FALSE(fs::exists(marker_));
  }
}

TEST_F(UpdateFlow, NamesTheSystemErrorWhenTheInstallerCannotBeRun) {
  serve_release("0.2.0", installer());
  struct Case {
    const char* name;
    std::string search_path;
    std::string temp_root;
  };
  // Both cases end in ENOENT at different steps. In the first, curl is still found and the
  // downloads work, but `sh` is not on the search path; in the second, no private folder can be
  // made because its root does not exist.
  const Case cases[] = {
      {"no sh on the search path", bin_.string(), temp_.string()},
      {"no temporary folder", config().search_path, (dir_.path() / "gone").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_ = Recorder{};
    recorder_.answer = 0;
    auto cfg = config();
    cfg.search_path = c.search_path;
    cfg.temp_root = c.temp_root;

    run(cfg);

    expect_install_result("Update failed",
                          std::string("could not run the installer: ") + kNoSuchFile,
                          MessageKind::error);
    EXPECT_FALSE(fs::exists(marker_));
  }
}

TEST_F(UpdateFlow, AnEventThatCannotBeSentDoesNotStopTheInstall) {
  serve_release("0.2.0", installer());
  recorder_.answer = 0;
  // The event fails, yet the flow must go on: it is only news for the page and not a step of the
  // install.
  recorder_.emit_error = "the page is gone";

  run(config());

  expect_install_result("Update installed", "Updated to 0.2.0. Quit and reopen Tamblet to finish.",
                        MessageKind::info);
  EXPECT_TRUE(fs::exists(marker_));
}

// ---- the command ---------------------------------------------------------------------------

TEST(UpdateCommand, AnswersNullAtOnceAndReportsFromItsOwnThread) {
  ScopedEnv env("TAMBLET_BASE_URL", "");  // fails the check before any request
  // Held by shared_ptr because the flow's thread uses it too. If an ASSERT ends the test early,
  // the callback's copy keeps the promises alive for that thread.
  struct Shared {
    std::promise<void> command_returned;
    std::promise<std::pair<MessageBoxRequest, bool>> box;  // the box, and whether it waited
    std::thread::id box_thread;
  };
  auto shared = std::make_shared<Shared>();
  // A shared future can be copied, so the callback can hold its own.
  auto returned = shared->command_returned.get_future().share();
  Services io;
  io.message_box = [shared, returned](const MessageBoxRequest& r) {
    // Stored before set_value and read by the test after get, so the promise orders the two
    // threads and the id needs no lock.
    shared->box_thread = std::this_thread::get_id();
    // If the command ran the flow on the calling thread, it could not return while this box is
    // open. The limited wait then ends after 5 seconds with `after` false, so the test fails
    // instead of hanging.
    bool after = returned.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    shared->box.set_value({r, after});
    return 0;
  };
  auto box = shared->box.get_future();

  Outcome outcome = check_and_update(json::object(), io);
  shared->command_returned.set_value();

  // Checked first, because the next line dereferences the value.
  ASSERT_TRUE(outcome.is_ok());
  EXPECT_TRUE(outcome.value->is_null());
  // Longer than the 5 seconds that the callback may wait, so a slow callback is still seen and
  // reported.
  ASSERT_EQ(box.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [request, after_return] = box.get();
  EXPECT_TRUE(after_return) << "the command waited for the flow";
  EXPECT_NE(shared->box_thread, std::this_thread::get_id());
  EXPECT_EQ(request.title, "Update check failed");
  EXPECT_EQ(request.message, "could not reach the update server");
}

// ---- the real curl against a local HTTPS server --------------------------------------------

struct GObjectUnref {
  // unique_ptr does not call its deleter for a null pointer, so g_object_unref never gets one from
  // here.
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Runs a program to its end; its exit status, or -1 when it could not be started.
int run_program(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  // GLib wants a list of char pointers that ends with null. The pointers refer to the strings in
  // `argv`, which outlive the call; the cast only fits the type.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int status = 0;
  GError* error = nullptr;
  gboolean ok = g_spawn_sync(
      cwd.empty() ? nullptr : cwd.c_str(), args.data(), nullptr,
      GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, nullptr, nullptr, &status, &error);
  if (!ok) {
    g_error_free(error);
    return -1;
  }
  // Success gives 0, and any other end, whether exit status 3 or a signal, gives 1.
  return g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
}

// The update server: static files over HTTPS with a certificate made for this test and
// trusted through CURL_CA_BUNDLE. The server exits when its standard input closes.
class UpdateRealCurl : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flow under test looks for curl in /usr/bin and then /bin, and one test starts this path
    // directly. A failed ASSERT in SetUp skips the test body, though TearDown still runs.
    ASSERT_TRUE(fs::exists("/usr/bin/curl"));
    site_ = dir_.path() / "site";
    temp_ = dir_.path() / "tmp";
    marker_ = dir_.path() / "installer-ran";
    fs::create_directories(site_);
    fs::create_directories(temp_);
    cert_ = dir_.path() / "cert.pem";
    const fs::path key = dir_.path() / "key.pem";
    ASSERT_EQ(run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(),
                           "-out", cert_.string(), "-days", "1", "-subj", "/CN=127.0.0.1",
                           "-addext", "subjectAltName=IP:127.0.0.1"}),
              0);
    key_path_ = key;
  }

  void TearDown() override {
    // There is no server when SetUp failed or when it could not be started.
    if (!server_) return;
    // Closing its standard input ends the server.
    g_output_stream_close(g_subprocess_get_stdin_pipe(server_.get()), nullptr, nullptr);
    // Waits for the end, so that no server outlives the test or still serves from the folder while
    // it is being removed.
    g_subprocess_wait(server_.get(), nullptr, nullptr);
  }

  // Starts the server; `redirects` are PATH=LOCATION pairs. Returns the base URL.
  std::string start_server(const std::vector<std::string>& redirects = {}) {
    // The pointers belong to the fixture's paths and to `redirects`, which live until the process
    // has been started.
    std::vector<const char*> argv = {
        "node",        TAMBLET_SOURCE_DIR "/tests/host/fakes/https_server.mjs",
        cert_.c_str(), key_path_.c_str(),
        site_.c_str(),
    };
    for (const auto& r : redirects) argv.push_back(r.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    server_.reset(g_subprocess_newv(
        argv.data(),
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error));
    if (!server_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return {};
    }
    GPtr<GDataInputStream> out(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(server_.get())));
    // Blocks until the server prints its first line; null means that its output ended without one.
    char* line = g_data_input_stream_read_line(out.get(), nullptr, nullptr, nullptr);
    if (!line) {
      ADD_FAILURE() << "the server printed no port";
      return {};
    }
    std::string ports = line;  // "HTTPS_PORT HTTP_PORT"
    g_free(line);
    return "https://127.0.0.1:" + ports.substr(0, ports.find(' '));
  }

  // Lays out a complete, validly signed release. Tests that need a broken one change the files
  // afterwards, so that the signature still belongs to the original script.
  void publish(const std::string& version, const std::string& script) {
    write_file(site_ / "releases/latest/VERSION", version);
    write_file(site_ / "install.sh", script);
    write_file(site_ / "install.sh.sig", key_.signature(script));
  }

  std::string installer() { return "#!/bin/sh\necho installed > '" + marker_.string() + "'\n"; }

  FlowConfig config(const std::string& base) {
    return {.current_version = "0.1.0",
            .base_url = base,
            .public_key_hex = key_.public_hex(),
            .search_path = "/usr/bin:/bin",
            .temp_root = temp_.string()};
  }

  // Has to stay ahead of the variables below, because they take their values from its path. As the
  // first member it is also destroyed last, after the server and the restored environment.
  TempDir dir_;
  TestKey key_;
  Recorder recorder_;
  fs::path site_, temp_, marker_, cert_, key_path_;
  GPtr<GSubprocess> server_;
  // curl's view of the world: our certificate, no proxies, no user configuration.
  ScopedEnv ca_{"CURL_CA_BUNDLE", nullptr};
  // With its home folders moved here, curl finds only a .curlrc that a test wrote itself.
  ScopedEnv home_{"HOME", dir_.path().c_str()};
  ScopedEnv curl_home_{"CURL_HOME", dir_.path().c_str()};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", dir_.path().c_str()};
  // curl reads proxy settings in lower and upper case, so both spellings are cleared; a proxy
  // would come between curl and the local server.
  ScopedEnv https_proxy_{"https_proxy", nullptr};
  ScopedEnv https_proxy_upper_{"HTTPS_PROXY", nullptr};
  ScopedEnv all_proxy_{"all_proxy", nullptr};
  ScopedEnv all_proxy_upper_{"ALL_PROXY", nullptr};
};

TEST_F(UpdateRealCurl, InstallsASignedInstallerOverHttps) {
  // Trust is given per test and ends with it; the fixture leaves the variable unset.
  ScopedEnv ca("CURL_CA_BUNDLE", cert_.c_str());
  publish("v0.2.0\n", installer());
  // The version moves; -L follows it as long as it stays on https.
  fs::rename(site_ / "releases/latest/VERSION", site_ / "VERSION-0.2.0");
  // The old path now answers with a redirect on the same https server, which the "=https" limit
  // allows.
  const std::string base = start_server({"/releases/latest/VERSION=/VERSION-0.2.0"});
  ASSERT_FALSE(base.empty());
  recorder_.answer = 0;

  run_update_flow(recorder_.services(), config(base));

  ASSERT_EQ(recorder_.boxes.size(), 2u);
  EXPECT_EQ(recorder_.boxes[0].message, offer("0.2.0", "0.1.0"));
  EXPECT_EQ(recorder_.boxes[1].title, "Update installed");
  EXPECT_EQ(recorder_.boxes[1].message, "Updated to 0.2.0. Quit and reopen Tamblet to finish.");
  EXPECT_EQ(read_text(marker_), "installed\n");
  EXPECT_TRUE(is_empty_dir(temp_));
}

TEST_F(UpdateRealCurl, ATamperedInstallerIsNotRun) {
  ScopedEnv ca("CURL_CA_BUNDLE", cert_.c_str());
  publish("0.2.0", installer());
  // Written after publish, so the served signature covers the script without the extra line. The
  // changed script would still run, and only verification stops it.
  write_file(site_ / "install.sh", installer() + "echo extra\n");
  const std::string base = start_server();
  ASSERT_FALSE(base.empty());
  recorder_.answer = 0;

  run_update_flow(recorder_.services(), config(base));

  ASSERT_EQ(recorder_.boxes.size(), 2u);
  EXPECT_EQ(recorder_.boxes[1].title, "Update failed");
  EXPECT_EQ(recorder_.boxes[1].message, kUnverified);
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_TRUE(is_empty_dir(temp_));
}

TEST_F(UpdateRealCurl, ARedirectAwayFromHttpsIsNotFollowed) {
  ScopedEnv ca("CURL_CA_BUNDLE", cert_.c_str());
  publish("0.2.0", installer());
  // The same, validly signed installer, but reached over plain http: a man in the middle
  // could have served anything there.
  fs::create_directories(site_ / "plain");
  // Only the installer moves. The version and the signature stay on https, so the failure can come
  // from nothing but the redirect.
  fs::rename(site_ / "install.sh", site_ / "plain/install.sh");
  const std::string base = start_server({"/install.sh=http://127.0.0.1:{http}/plain/install.sh"});
  ASSERT_FALSE(base.empty());
  recorder_.answer = 0;

  run_update_flow(recorder_.services(), config(base));

  ASSERT_EQ(recorder_.boxes.size(), 2u);
  EXPECT_EQ(recorder_.boxes[1].title, "Update failed");
  // The refused redirect counts as a failed download, so the message is not the one about the
  // signature.
  EXPECT_EQ(recorder_.boxes[1].message, kNotFinished);
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_TRUE(is_empty_dir(temp_));
}

TEST_F(UpdateRealCurl, AnUntrustedCertificateFailsEvenWhenCurlrcSaysInsecure) {
  // CURL_CA_BUNDLE stays unset here, so curl has no reason to trust the certificate made in SetUp.
  publish("0.2.0", installer());
  const std::string base = start_server();
  ASSERT_FALSE(base.empty());
  write_file(dir_.path() / ".curlrc", "insecure\n");
  // The trap is armed: a plain curl run reads the file and skips the check.
  ASSERT_EQ(run_program({"/usr/bin/curl", "-fsS", "-o", "/dev/null", base + "/install.sh"}), 0);
  recorder_.answer = 0;

  run_update_flow(recorder_.services(), config(base));

  // A single box: the flow already fails at the version request and never gets to an offer,
  // although the answer would have accepted it.
  ASSERT_EQ(recorder_.boxes.size(), 1u);
  EXPECT_EQ(recorder_.boxes[0].title, "Update check failed");
  EXPECT_EQ(recorder_.boxes[0].message, "could not reach the update server");
  EXPECT_FALSE(fs::exists(marker_));
}

}  // namespace
}  // namespace tamblet::update
