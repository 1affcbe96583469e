/*
 * Tests the low-level helpers for text, file descriptors and child processes. The text cases
 * compare byte strings with expected results written by hand, while the others use real pipes,
 * files and programs from /bin, and read /proc, so they need Linux. Process calls return a variant
 * that holds either the result or an errno number, which is why the tests look at the alternative
 * first or compare the number. Some tests change the working folder or signal settings of the
 * whole process and put them back, so they must not share a process with tests on other threads.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "sys/fd.h"
#include "sys/process.h"
#include "sys/text.h"

namespace tamblet::sys {
namespace {

namespace fs = std::filesystem;
using tamblet::testing::TempDir;
using tamblet::testing::write_file;

// A file with the first mode can be run by its owner; one with the second exists but cannot, which
// is what tells EACCES from ENOENT in the search tests.
constexpr fs::perms kExecutable = fs::perms::owner_all;
constexpr fs::perms kReadOnly = fs::perms::owner_read;

// next_char moves `pos` itself and has to move it on invalid bytes too, or this loop would never
// end.
std::u32string decode_all(std::string_view s, InvalidSkip skip) {
  std::u32string out;
  for (std::size_t pos = 0; pos < s.size();) out.push_back(next_char(s, pos, skip));
  return out;
}

// ---- text ----------------------------------------------------------------------------------

TEST(SysText, ValidUtf8IsStrict) {
  // The text with a zero byte is built with its length, because a bare literal would stop at the
  // zero and test just "a".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"é€😀", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc0\xaf", false},          // overlong slash
      {"\xe0\x80\xaf", false},      // overlong slash in three bytes
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xe2\x82", false},          // cut short
      {"\x80", false},              // a lone continuation byte
      {"\xff", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(SysText, InvalidSequencesDecodeAsReplacementByTheChosenSkip) {
  struct Case {
    std::string bytes;
    std::u32string one_byte, maximal_subpart;
  };
  // In the first case e2 82 begins a three-byte character that z cuts off: skipping by bytes gives
  // two replacements, skipping the maximal subpart gives one. The surrogate ed a0 80 gives three
  // either way, because a0 may not follow ed and so no two of its bytes form a valid start.
  const std::vector<Case> cases = {
      {"a\xe2\x82z", U"a\uFFFD\uFFFDz", U"a\uFFFDz"},
      {"\xf0\x9f\x98", U"\uFFFD\uFFFD\uFFFD", U"\uFFFD"},
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD"},
      {"\xff\xfe", U"\uFFFD\uFFFD", U"\uFFFD\uFFFD"},
      {"é😀", U"é😀", U"é😀"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_all(c.bytes, InvalidSkip::one_byte), c.one_byte) << c.bytes;
    EXPECT_EQ(decode_all(c.bytes, InvalidSkip::maximal_subpart), c.maximal_subpart) << c.bytes;
    // The lossy decoder has to agree with the maximal_subpart mode.
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.maximal_subpart) << c.bytes;
  }
}

TEST(SysText, EncodesEveryLength) {
  // One character of each UTF-8 length, from one byte to four, so the encoded text is 1 + 2 + 3 +
  // 4 = 10 bytes long.
  const std::u32string text = U"a\u00e9\u20ac\U0001F600";
  EXPECT_EQ(encode_utf8(text), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  // Appending one character at a time must give the same bytes as encoding the whole text, and
  // decoding them must lead back to it.
  EXPECT_EQ(out, encode_utf8(text));
  EXPECT_EQ(decode_utf8_lossy(out), text);
}

TEST(SysText, CountsAndCutsByCharacters) {
  EXPECT_EQ(char_count("aé€😀"), 4u);
  // Limits count characters, not bytes: two characters here are three bytes. A limit beyond the
  // end returns the whole text.
  EXPECT_EQ(take_chars("aé€😀", 2), "aé");
  EXPECT_EQ(take_chars("aé€😀", 4), "aé€😀");
  EXPECT_EQ(take_chars("aé€😀", 10), "aé€😀");
  EXPECT_EQ(take_chars("aé", 0), "");
}

TEST(SysText, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u3000\t a b\u2028\n"), "a b");
  EXPECT_EQ(trim_white_space(" \u00a0 "), "");
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");    // not text, so not white space
  EXPECT_EQ(trim_white_space("\u200b"), "\u200b");  // a zero-width space is not White_Space
  EXPECT_EQ(trim_white_space(std::u32string_view(U"\u3000 v1.2\u0085")), U"v1.2");
  EXPECT_EQ(trim_white_space(std::u32string_view(U"\u2029\u205f")), U"");
  EXPECT_TRUE(is_white_space(U'\u1680'));
  EXPECT_FALSE(is_white_space(U'\u180e'));
}

TEST(SysText, AlphanumericCoversEveryScript) {
  // Signs such as ² and Ⅻ and the combining vowel sign U+093F count as well, so a test for plain
  // letters and decimal digits would fail here.
  for (char32_t c : {U'a', U'Z', U'7', U'é', U'²', U'Ⅻ', U'ж', U'字', U'\u093f'})
    EXPECT_TRUE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'-', U' ', U'.', U'/', U'€', U'😀'})
    EXPECT_FALSE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
}

TEST(SysText, OsErrorNamesTheTextAndTheNumber) {
  EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EACCES), "Permission denied (os error 13)");
}

// ---- file descriptors ----------------------------------------------------------------------

TEST(SysFd, ClosesWhatItOwnsAndWritesEverything) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  {
    // The inner scope ends the life of the write end. Without it the second read below would wait
    // for more data instead of returning 0.
    UniqueFd write_end(fds[1]);
    UniqueFd moved = std::move(write_end);
    // The moved-from object must be empty, or both objects would close the same descriptor number.
    EXPECT_FALSE(write_end);
    ASSERT_TRUE(write_all(moved.get(), "hello"));
  }
  char buf[16];
  EXPECT_EQ(::read(read_end.get(), buf, sizeof buf), 5);
  EXPECT_EQ(::read(read_end.get(), buf, sizeof buf), 0);  // the write end was closed
  // After release the caller owns the descriptor, so closing it by hand succeeds and the
  // destructor has nothing left to close.
  const int raw = read_end.release();
  EXPECT_FALSE(read_end);
  EXPECT_EQ(::close(raw), 0);
}

// ---- processes -----------------------------------------------------------------------------

TEST(SysProcess, SearchPathKeepsEveryEntry) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"", {""}},
      {"/bin", {"/bin"}},
      {"a::/b:", {"a", "", "/b", ""}},
  };
  for (const auto& [path, entries] : cases) EXPECT_EQ(split_search_path(path), entries) << path;
}

TEST(SysProcess, FindsOnlyExecutablesInAbsoluteFolders) {
  TempDir tmp;
  const fs::path saved = fs::current_path();
  // From this folder the entry "rel" leads to a runnable file, so just the rule against relative
  // entries keeps it from being found.
  fs::current_path(tmp.path());
  write_file(tmp.path() / "rel" / "tool", "", kExecutable);
  write_file(tmp.path() / "plain" / "tool", "", kReadOnly);
  // A folder usually has execute bits too, so the search has to check that the match is a file.
  fs::create_directories(tmp.path() / "dir" / "tool");
  write_file(tmp.path() / "good" / "tool", "", kExecutable);
  const std::string good = (tmp.path() / "good" / "tool").string();
  const std::string plain = (tmp.path() / "plain").string();
  const std::string dir = (tmp.path() / "dir").string();
  const std::string abs_good = (tmp.path() / "good").string();

  using Found = std::variant<std::string, int>;
  EXPECT_EQ(find_program("tool", "rel::" + dir + ":" + abs_good), Found(good));
  EXPECT_EQ(find_program("tool", "rel:" + dir), Found(ENOENT));
  EXPECT_EQ(find_program("tool", ""), Found(ENOENT));
  // Root is not held to file permissions in the same way, so these two cases run for other users
  // alone.
  if (::geteuid() != 0) {
    EXPECT_EQ(find_program("tool", plain), Found(EACCES));
    // A file that cannot be run does not end the search; EACCES is the answer only when no later
    // entry matches.
    EXPECT_EQ(find_program("tool", plain + ":" + abs_good), Found(good));
  }
  // The checks above are EXPECTs, which carry on after a failure, so this line is reached and the
  // old folder is back before TempDir removes the current one.
  fs::current_path(saved);
}

TEST(SysProcess, CapturesOutputWithEmptyInputAndTheExitStatus) {
  // With empty input `cat` ends at once and adds nothing to "out". If the child shared the test's
  // own input, it could wait there forever.
  auto run = run_captured({"/bin/sh", "-c", "printf out; printf err >&2; cat; exit 3"});
  ASSERT_TRUE(std::holds_alternative<Captured>(run));
  const Captured& done = std::get<Captured>(run);
  EXPECT_EQ(done.out, "out");
  EXPECT_EQ(done.err, "err");
  EXPECT_TRUE(done.status.exited);
  EXPECT_EQ(done.status.code, 3);
  EXPECT_FALSE(done.status.success());
}

TEST(SysProcess, LargeOutputOnBothStreamsDoesNotStall) {
  // One MiB is far more than a pipe holds by default. The child fills stderr first, so a reader
  // that waited for the end of stdout before touching stderr would leave both sides stuck.
  auto run = run_captured(
      {"/bin/sh", "-c", "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero; exit 0"});
  ASSERT_TRUE(std::holds_alternative<Captured>(run));
  const Captured& done = std::get<Captured>(run);
  EXPECT_EQ(done.out.size(), 1048576u);
  EXPECT_EQ(done.err.size(), 1048576u);
  EXPECT_TRUE(done.status.success());
}

TEST(SysProcess, ASignalEndsWithItsNumber) {
  auto run = run_captured({"/bin/sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(std::holds_alternative<Captured>(run));
  const ExitStatus status = std::get<Captured>(run).status;
  EXPECT_FALSE(status.exited);
  // `code` has two meanings: with `exited` false it is the signal number, so `exited` must be read
  // first.
  EXPECT_EQ(status.code, SIGTERM);
}

// The mask of one "Sig...:" line of /proc/<pid>/status.
unsigned long long signal_mask(const std::string& status, const std::string& key) {
  const std::size_t at = status.find(key + ":\t");
  // A missing line gives a mask with all bits set, so the checks for zero fail instead of passing
  // by accident.
  if (at == std::string::npos) return ~0ull;
  // Skips the key, the colon and the tab, then reads 16 hex digits, the width of a 64-bit mask.
  return std::stoull(status.substr(at + key.size() + 2, 16), nullptr, 16);
}

TEST(SysProcess, ChildrenStartWithNoBlockedSignalsAndSigpipeAtItsDefault) {
  // A child inherits ignored and blocked signals through fork and exec unless they are reset. The
  // test therefore sets up both, and restores them right after the run, before an ASSERT can leave
  // the function.
  struct sigaction ignore {};
  struct sigaction saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &saved);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  auto run = run_captured({"/bin/cat", "/proc/self/status"});
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(std::holds_alternative<Captured>(run));
  const std::string& status = std::get<Captured>(run).out;
  EXPECT_EQ(signal_mask(status, "SigBlk"), 0ull) << status;
  // Signal n is bit n - 1, so SIGPIPE, number 13, is bit 12. Other ignored signals may come from
  // whatever started the tests and are left out.
  EXPECT_EQ(signal_mask(status, "SigIgn") & (1ull << (SIGPIPE - 1)), 0ull) << status;
}

TEST(SysProcess, SpawnStartsInTheGivenFolderAndReportsWhatFails) {
  TempDir tmp;
  auto started =
      spawn({"/bin/sh", "-c", "pwd"}, {.streams = Streams::captured, .cwd = tmp.path().string()});
  ASSERT_TRUE(std::holds_alternative<Process>(started));
  Process& child = std::get<Process>(started);
  std::string out;
  char buf[256];
  // Reads until the child closes its end, and does so before waiting, so that the child cannot
  // block on a full pipe.
  for (ssize_t n; (n = ::read(child.out().get(), buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  // The paths match even when the temporary folder is reached through a symbolic link, because
  // TempDir stores the canonical path.
  EXPECT_EQ(out, tmp.path().string() + "\n");
  EXPECT_TRUE(child.wait().success());

  auto missing_folder =
      spawn({"/bin/true"}, {.streams = Streams::captured, .cwd = (tmp.path() / "none").string()});
  EXPECT_EQ(std::get<int>(missing_folder), ENOENT);
  auto missing_program = run_inherited({(tmp.path() / "none").string()});
  EXPECT_EQ(std::get<int>(missing_program), ENOENT);
  // A program is never looked up on PATH: a bare name is a path from our folder.
  const fs::path saved = fs::current_path();
  fs::current_path(tmp.path());
  auto bare = run_inherited({"true"});
  fs::current_path(saved);
  EXPECT_EQ(std::get<int>(bare), ENOENT);
}

TEST(SysProcess, InheritedRunsWaitForTheExitStatus) {
  auto ran = run_inherited({"/bin/sh", "-c", "exit 5"});
  ASSERT_TRUE(std::holds_alternative<ExitStatus>(ran));
  EXPECT_TRUE(std::get<ExitStatus>(ran).exited);
  EXPECT_EQ(std::get<ExitStatus>(ran).code, 5);
  EXPECT_TRUE(std::get<ExitStatus>(run_inherited({"/bin/true"})).success());
}

TEST(SysProcess, PipesAreNotInheritedByOtherChildren) {
  // Our ends of one child's pipes never reach the next child: a child that held a write end
  // would keep the reading of another child's output from ever ending.
  auto first = spawn({"/bin/true"}, {.streams = Streams::captured, .cwd = {}});
  ASSERT_TRUE(std::holds_alternative<Process>(first));
  Process& child = std::get<Process>(first);
  std::vector<std::string> pipes;
  for (const UniqueFd* fd : {&child.out(), &child.err()}) {
    // /proc shows a pipe as "pipe:[inode]", so the inode finds it in the other child under
    // whatever descriptor number it has there.
    struct stat st;
    ASSERT_EQ(::fstat(fd->get(), &st), 0);
    pipes.push_back("pipe:[" + std::to_string(st.st_ino) + "]");
  }
  // Our ends of the first child's pipes are still open at this moment, so a leak into the second
  // child would show in its list.
  auto second =
      run_captured({"/bin/sh", "-c", "for f in /proc/self/fd/*; do readlink \"$f\"; done"});
  ASSERT_TRUE(std::holds_alternative<Captured>(second));
  const std::string& open_files = std::get<Captured>(second).out;
  ASSERT_NE(open_files.find("pipe:["), std::string::npos) << open_files;  // its own output
  for (const std::string& pipe : pipes)
    EXPECT_EQ(open_files.find(pipe), std::string::npos) << open_files;
  EXPECT_TRUE(child.wait().success());
}

}  // namespace
}  // namespace tamblet::sys
