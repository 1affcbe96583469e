/*
 * Exercises open_doc and save_doc on real files in a temporary folder, with the desktop's file
 * dialog replaced by a scripted answer. run() puts a FakeDialog's services into the hooks, builds
 * the command table and calls the named command, so a test can compare the Outcome, the recorded
 * dialog requests and the bytes on disk. A path in the arguments makes save_doc write there
 * without asking; otherwise the dialog supplies it. The permission test calls files::save_doc
 * directly in a forked child, and the partial-write test lowers a process-wide limit around one
 * save.
 */
#include "files/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "sys/fd.h"
#include "temp_dir.h"

namespace tamblet {
namespace {

namespace fs = std::filesystem;

// A private folder whose entries tests name as plain path strings, as the page sends them.
class TempDir {
 public:
  const fs::path& path() const { return dir_.path(); }
  // Returns a string, not a path, so the result goes straight into JSON arguments and comparisons.
  // Appending to it again needs + with a slash of its own, as in locked + "/doc.md".
  std::string operator/(const std::string& name) const { return (path() / name).string(); }

 private:
  // This is tamblet's own testing namespace; gtest's ::testing::TempDir is a function and could
  // not be a member's type.
  testing::TempDir dir_{"tamblet-files"};
};

using testing::write_file;

// Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty string,
// the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Sorted because directory_iterator gives no fixed order. Names with a leading dot are listed too,
// so a hidden temporary copy would show up.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A dialog that records every request and answers with a fixed result.
struct FakeDialog {
  explicit FakeDialog(FileDialogResult a) : answer(std::move(a)) {}
  FileDialogResult answer;
  std::vector<FileDialogRequest> requests;

  // The dialog callback captures this, so the FakeDialog must outlive the services and every
  // command run with them.
  Services services() {
    Services io;
    io.emit = [](const std::string&, const json&) { return std::optional<std::string>(); };
    io.message_box = [](const MessageBoxRequest&) { return -1; };
    io.file_dialog = [this](const FileDialogRequest& req) {
      // Recorded ahead of the answer, so a cancelled dialog counts as a request too.
      requests.push_back(req);
      return answer;
    };
    return io;
  }
};

FileDialogResult chose(const std::string& path) { return {path, std::nullopt}; }
// Neither a path nor an error is set, which the commands answer with null and not with a failure.
FileDialogResult cancelled() { return {}; }

// A failed ASSERT leaves only this helper, and the calling test goes on. It still guards the index
// into filters below.
void expect_markdown_filter(const FileDialogRequest& req) {
  ASSERT_EQ(req.filters.size(), 1u);
  EXPECT_EQ(req.filters[0].name, "Markdown");
  EXPECT_EQ(req.filters[0].extensions, (std::vector<std::string>{"md", "markdown"}));
}

// Runs a command through the program's own table, so argument errors read as the page sees
// them.
Outcome run(const std::string& name, const json& args, const Services& io) {
  AppHooks hooks;
  hooks.services = io;
  hooks.start_drag = [] { return std::optional<std::string>(); };
  const CommandTable table = build_command_table(hooks);
  const Command* cmd = find_command(table, name);
  // A misspelt name throws, which gtest reports as a failed test, where going on would dereference
  // null.
  if (cmd == nullptr) throw std::runtime_error("no command " + name);
  return run_command(*cmd, args);
}

// Texts whose bytes must survive a round trip exactly: line endings, a missing final newline,
// a byte-order mark and characters beyond ASCII.
const std::vector<std::pair<std::string, std::string>> kTexts = {
    {"lf", "# Shop\n\n## Block: Cart\n"}, {"crlf", "# Shop\r\n\r\n## Block: Cart\r\n"},
    {"no final newline", "# Shop\n- a"},  {"empty", ""},
    {"bom", "\xEF\xBB\xBF# Shop\n"},      {"unicode", "# Café — 漢字 🐦\n"},
};

TEST(FilesOpen, CancelAnswersNullAfterAskingForMarkdown) {
  FakeDialog dialog{cancelled()};
  auto out = run("open_doc", json::object(), dialog.services());
  ASSERT_TRUE(out.is_ok()) << out.error;
  EXPECT_TRUE(out.value->is_null());
  ASSERT_EQ(dialog.requests.size(), 1u);
  EXPECT_FALSE(dialog.requests[0].save);
  expect_markdown_filter(dialog.requests[0]);
}

TEST(FilesOpen, AnswersPathAndTextBytesAsStored) {
  TempDir dir;
  for (const auto& [label, text] : kTexts) {
    const std::string path = dir / "doc.md";
    write_file(path, text);
    FakeDialog dialog{chose(path)};
    auto out = run("open_doc", json::object(), dialog.services());
    ASSERT_TRUE(out.is_ok()) << label << ": " << out.error;
    // Comparing the dumps checks the serialized form the page would get. In the `bom` case the
    // mark must still be at the start of the text.
    EXPECT_EQ(out.value->dump(), json({{"path", path}, {"text", text}}).dump()) << label;
    EXPECT_EQ(out.value->begin().key(), "path") << label;
  }
}

TEST(FilesOpen, FailuresAnswerTheirText) {
  TempDir dir;
  // Three ways to break UTF-8: a lead byte without its continuation bytes, an encoded surrogate
  // (U+D800), and a two-byte form of a character that fits in one. A decoder that checks only the
  // bit patterns would let the last two pass.
  write_file(dir / "latin1.md", "caf\xE9\n");
  write_file(dir / "surrogate.md", "\xED\xA0\x80");
  write_file(dir / "overlong.md", "\xC0\xAF");
  fs::create_directory(dir / "folder.md");
  const std::vector<std::pair<FileDialogResult, std::string>> cases = {
      {chose(dir / "missing.md"), "No such file or directory (os error 2)"},
      {chose(dir / "latin1.md"), "stream did not contain valid UTF-8"},
      {chose(dir / "surrogate.md"), "stream did not contain valid UTF-8"},
      {chose(dir / "overlong.md"), "stream did not contain valid UTF-8"},
      {chose(dir / "folder.md"), "Is a directory (os error 21)"},
      {{std::nullopt, "the chosen file is not a local path"},
       "the chosen file is not a local path"},
  };
  for (const auto& [answer, error] : cases) {
    FakeDialog dialog{answer};
    auto out = run("open_doc", json::object(), dialog.services());
    EXPECT_FALSE(out.is_ok()) << error;
    EXPECT_EQ(out.error, error);
  }
}

TEST(FilesOpen, PathThatIsNotUtf8IsShownWithReplacementCharacters) {
  TempDir dir;
  // A hex escape takes in every hex digit that follows, so the next character must not be one;
  // here the r ends it.
  const std::string raw = dir / "b\xFFr.md";
  write_file(raw, "# Bar\n");
  FakeDialog dialog{chose(raw)};
  auto out = run("open_doc", json::object(), dialog.services());
  ASSERT_TRUE(out.is_ok()) << out.error;
  // The file is found by its raw bytes, but JSON text has to be valid UTF-8, so the answered path
  // shows U+FFFD in place of the byte FF.
  EXPECT_EQ((*out.value)["path"], dir / "b\uFFFDr.md");
  EXPECT_EQ((*out.value)["text"], "# Bar\n");
}

TEST(FilesSave, GivenPathWritesExactBytesWithoutDialog) {
  TempDir dir;
  const std::string path = dir / "doc.txt";  // no extension check on a given path
  // Longer than any of the texts, so a save that overwrote without truncating would leave old
  // bytes behind and fail the comparison.
  write_file(path, "an older and much longer content that must not leave a tail\n");
  for (const auto& [label, text] : kTexts) {
    // If the dialog were asked after all, its answer would send the text to wrong.md, which the
    // folder listing at the end would reveal.
    FakeDialog dialog{chose(dir / "wrong.md")};
    auto out = run("save_doc", {{"path", path}, {"text", text}}, dialog.services());
    ASSERT_TRUE(out.is_ok()) << label << ": " << out.error;
    EXPECT_EQ(*out.value, path) << label;
    EXPECT_EQ(read_file(path), text) << label;
    EXPECT_TRUE(dialog.requests.empty()) << label;
  }
  // Nothing is left beside the file: no backup and no temporary copy.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.txt"});
}

TEST(FilesSave, GivenPathThatWasDeletedIsCreatedAgain) {
  TempDir dir;
  const std::string path = dir / "gone.md";
  // Falling back to the dialog would yield a cancel and write nothing, so the file's return proves
  // that the given path was used.
  FakeDialog dialog{cancelled()};
  auto out = run("save_doc", {{"path", path}, {"text", "# Back\n"}}, dialog.services());
  ASSERT_TRUE(out.is_ok()) << out.error;
  EXPECT_EQ(read_file(path), "# Back\n");
  EXPECT_TRUE(dialog.requests.empty());
}

TEST(FilesSave, DialogProposesTheSuggestionOrDesignMd) {
  // Null counts as absent for both optional keys: the second case proposes the default name, and
  // its null `path` still leads to the dialog.
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"text", "x"}}, "design.md"},
      {json{{"text", "x"}, {"suggest", nullptr}, {"path", nullptr}}, "design.md"},
      {json{{"text", "x"}, {"suggest", "shop-brief.md"}}, "shop-brief.md"},
  };
  for (const auto& [args, proposed] : cases) {
    TempDir dir;
    FakeDialog dialog{chose(dir / "chosen.md")};
    auto out = run("save_doc", args, dialog.services());
    ASSERT_TRUE(out.is_ok()) << args.dump() << ": " << out.error;
    EXPECT_EQ(*out.value, dir / "chosen.md");
    EXPECT_EQ(read_file(dir / "chosen.md"), "x");
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_TRUE(dialog.requests[0].save);
    EXPECT_EQ(dialog.requests[0].suggested_name, proposed) << args.dump();
    expect_markdown_filter(dialog.requests[0]);
  }
}

TEST(FilesSave, CancelledDialogWritesNothing) {
  TempDir dir;
  FakeDialog dialog{cancelled()};
  // Cancelling is a success with a null value, as in open_doc; the page tells it from a save by
  // the missing path.
  auto out = run("save_doc", {{"text", "x"}}, dialog.services());
  ASSERT_TRUE(out.is_ok()) << out.error;
  EXPECT_TRUE(out.value->is_null());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(FilesSave, FailuresAnswerTheSystemText) {
  TempDir dir;
  fs::create_directory(dir / "folder.md");
  write_file(dir / "plain", "");
  // These fail for three reasons: the parent folder is missing, the target is itself a folder, and
  // the parent is a regular file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir / "no-such-folder/doc.md", "No such file or directory (os error 2)"},
      {dir / "folder.md", "Is a directory (os error 21)"},
      {dir / "plain/doc.md", "Not a directory (os error 20)"},
  };
  for (const auto& [path, error] : cases) {
    FakeDialog dialog{cancelled()};
    auto out = run("save_doc", {{"path", path}, {"text", "x"}}, dialog.services());
    EXPECT_FALSE(out.is_ok()) << path;
    EXPECT_EQ(out.error, error) << path;
  }
  // The dialog's conversion error is answered as it is.
  FakeDialog dialog{FileDialogResult{std::nullopt, "the chosen file is not a local path"}};
  auto out = run("save_doc", {{"text", "x"}}, dialog.services());
  EXPECT_EQ(out.error, "the chosen file is not a local path");
}

TEST(FilesSave, ReplacingKeepsTheFilesPermissions) {
  TempDir dir;
  const std::string path = dir / "doc.md";
  write_file(path, "old");
  // This is mode 0640. A newly created file would get 0644 under the common umask of 022, so a
  // save that swaps in a new file has to carry the old mode over.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  FakeDialog dialog{cancelled()};
  auto out = run("save_doc", {{"path", path}, {"text", "new"}}, dialog.services());
  ASSERT_TRUE(out.is_ok()) << out.error;
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(FilesSave, WritingThroughALinkKeepsTheLink) {
  TempDir dir;
  write_file(dir / "real.md", "old");
  fs::create_symlink(dir / "real.md", dir / "link.md");
  FakeDialog dialog{cancelled()};
  // Renaming a new file onto link.md would replace the link itself, so the content has to reach
  // the target. The answer still names the link, as the caller gave it.
  auto out = run("save_doc", {{"path", dir / "link.md"}, {"text", "new"}}, dialog.services());
  ASSERT_TRUE(out.is_ok()) << out.error;
  EXPECT_EQ(*out.value, dir / "link.md");
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
  EXPECT_EQ(read_file(dir / "real.md"), "new");
}

// A write that fails part-way, as on a full disk: the file-size limit stops it after a few
// bytes. The old content must survive whole and no partial copy may stay behind.
TEST(FilesSave, WriteFailingPartWayLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir / "doc.md";
  write_file(path, "# Old\n");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, the error 27
  // expected below.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered; with the hard limit unchanged, even an ordinary user may raise
  // it again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  FakeDialog dialog{cancelled()};
  // 1 << 20 is 1,048,576 bytes, 256 times the limit, so the write cannot finish.
  auto out =
      run("save_doc", {{"path", path}, {"text", std::string(1 << 20, 'x')}}, dialog.services());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  // The limit and the signal handler are restored ahead of these checks, so a failure report is
  // not subject to them.
  EXPECT_FALSE(out.is_ok());
  EXPECT_EQ(out.error, "File too large (os error 27)");
  EXPECT_EQ(read_file(path), "# Old\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"doc.md"});
}

// Root passes every permission check, so the save runs in a child process as an ordinary user
// when the tests run as root. Answers the command's error, or "ok".
std::string save_unprivileged(const std::string& path) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  // Owned from here on, so both ends are closed on every return. After the fork each process holds
  // its own copy of the two.
  sys::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  const pid_t pid = ::fork();
  // The child leaves through _exit, which runs no destructors; otherwise its copy of the test's
  // TempDir could clean up the folder the parent still checks.
  if (pid == 0) {
    read_end.reset();
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Exit status 2 reaches the caller as "child failed".
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    FakeDialog dialog{cancelled()};
    auto out = files::save_doc({{"path", path}, {"text", "new"}}, dialog.services());
    sys::write_all(write_end.get(), out.is_ok() ? "ok" : out.error);
    ::_exit(0);
  }
  // The parent must close its write end before reading: as long as any copy is open, read waits
  // for more instead of reporting the end.
  write_end.reset();
  std::string answer;
  char buf[256];
  // Reads until the child's end closes, since an answer may arrive in pieces. Waiting for the
  // child comes after, so it cannot block on a full pipe.
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;)
    answer.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return answer;
}

TEST(FilesSave, UnwritableFolderOrFileIsRefusedAndTheOldFileKept) {
  TempDir dir;
  // The child may run as a different user and has to pass through this folder to reach the two
  // below.
  fs::permissions(dir.path(), fs::perms::all);
  const auto locked = dir / "locked";
  const auto open = dir / "open";
  fs::create_directory(locked);
  fs::create_directory(open);
  write_file(locked + "/doc.md", "old");
  write_file(open + "/doc.md", "old");
  // Mode 0666: the file itself is writable, so in this case the refusal comes from the folder.
  fs::permissions(locked + "/doc.md", fs::perms::all & ~fs::perms::owner_exec &
                                          ~fs::perms::group_exec & ~fs::perms::others_exec);
  // Mode 0444 in a writable folder. A rename over the file would be allowed there, as it needs
  // write permission on the folder only, so the save has to respect the file's own mode.
  fs::permissions(open + "/doc.md",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Set explicitly because the umask may have taken write permission away when the folder was
  // created.
  fs::permissions(open, fs::perms::all);
  // Mode 0555, set last: once it applies, an ordinary user can no longer create doc.md inside.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);

  for (const auto& folder : {locked, open}) {
    EXPECT_EQ(save_unprivileged(folder + "/doc.md"), "Permission denied (os error 13)") << folder;
    EXPECT_EQ(read_file(folder + "/doc.md"), "old") << folder;
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"doc.md"}) << folder;
  }
  // Gives write permission back, without which an ordinary user could not delete the folder's
  // content during cleanup.
  fs::permissions(locked, fs::perms::all);
}

TEST(FilesSave, BadArgumentsNameTheKeyAndNeitherAskNorWrite) {
  // Unlike the optional keys, `text` may not be null. A wrong `path` or `suggest` is refused even
  // with a valid `text`, so the arguments are checked ahead of the dialog.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "invalid args for command `save_doc`: missing key `text`"},
      {json{{"text", nullptr}},
       "invalid args for command `save_doc`: key `text` has the wrong type (null)"},
      {json{{"text", 5}},
       "invalid args for command `save_doc`: key `text` has the wrong type (number)"},
      {json{{"text", "x"}, {"path", 3}},
       "invalid args for command `save_doc`: key `path` has the wrong type (number)"},
      {json{{"text", "x"}, {"suggest", true}},
       "invalid args for command `save_doc`: key `suggest` has the wrong type (boolean)"},
  };
  for (const auto& [args, error] : cases) {
    FakeDialog dialog{chose("/nonexistent/never.md")};
    auto out = run("save_doc", args, dialog.services());
    EXPECT_FALSE(out.is_ok()) << args.dump();
    EXPECT_EQ(out.error, error);
    EXPECT_TRUE(dialog.requests.empty()) << args.dump();
  }
}

}  // namespace
}  // namespace tamblet
