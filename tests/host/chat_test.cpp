/*
 * Checks chat turns end to end by putting a small shell script in the place of the `claude`
 * program, then comparing the events sent, the files written and the arguments received. The turn
 * fixture supplies TMPDIR, HOME and CLAUDE_BIN through an injected lookup; its script saves pid,
 * arguments, working directory and standard input under rec/ before the test's own body runs, so
 * they can be read back once run() has returned. Events come from the turn's thread into a
 * mutex-guarded log, and run() demands exactly one closing "done". Later tests cover the
 * executable search and the command layer, where some change the real process environment and
 * restore it through a scoped helper.
 */
#include "temp_dir.h"
#include "chat/chat.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "chat/attachments.h"
#include "chat/child.h"
#include "chat/runner.h"
#include "commands.h"

namespace tamblet::chat {
namespace {

namespace fs = std::filesystem;
using tamblet::testing::TempDir;
using namespace std::chrono_literals;

// A turn that takes longer than this is stuck (a pipe nobody drains, a child never reaped).
constexpr auto kDeadline = 60s;

// ---- helpers -------------------------------------------------------------------------------

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  // `n` counts copies, not bytes: repeat("é", 9000) is 18,000 bytes long.
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Parents are created first because ofstream creates just the file itself. An existing file is
// truncated, and binary mode keeps CR LF and invalid UTF-8 exactly as given.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as "", the same as an empty one, so a test that depends on the difference
// also has to ask fs::exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Within single quotes the shell treats nothing but the quote itself as special, so each one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Lines of the assistant's stream, as the command line writes them.
std::string text_line(const std::string& text) {
  // dump() without an indent escapes line feeds inside strings, so one object is exactly one line.
  // It throws on invalid UTF-8, which is why tests for bad bytes add them outside this helper.
  return json{{"type", "stream_event"},
              {"event",
               {{"type", "content_block_delta"},
                {"index", 0},
                {"delta", {{"type", "text_delta"}, {"text", text}}}}}}
      .dump();
}
std::string tool_line(const std::string& name) {
  // The id is the same for every tool line, so a stream with two tools repeats it; the expected
  // events carry the name alone.
  return json{{"type", "stream_event"},
              {"event",
               {{"type", "content_block_start"},
                {"index", 1},
                {"content_block", {{"type", "tool_use"}, {"id", "t1"}, {"name", name}}}}}}
      .dump();
}
// `result` is json rather than a string so that a test can also send a value of the wrong type,
// such as 5.
std::string result_line(const json& result, const std::string& session) {
  return json{
      {"type", "result"}, {"subtype", "success"}, {"result", result}, {"session_id", session}}
      .dump();
}
std::string session_line(const std::string& session) {
  return json{{"type", "system"}, {"subtype", "init"}, {"session_id", session}}.dump();
}

// The next four build the events a turn is expected to send. They are compared as whole objects,
// so an additional or missing key fails a test just as a wrong value does.
json text_event(const std::string& text) { return {{"type", "text"}, {"text", text}}; }
json tool_event(const std::string& name) { return {{"type", "tool"}, {"name", name}}; }
json error_event(const std::string& message) { return {{"type", "error"}, {"message", message}}; }
// `session` is json because it has to be null when neither the request nor the stream named a
// session.
json done_event(const json& session, const std::string& reply, const std::string& doc,
                bool changed) {
  return {{"type", "done"},
          {"sessionId", session},
          {"reply", reply},
          {"doc", doc},
          {"changed", changed}};
}

// Collects the events of a turn from whichever thread sends them.
class EventLog {
 public:
  // The three vectors grow together under one lock, so the same index in each describes the same
  // event. Waiters are woken for "done" alone, as that is what wait_done looks for. The payload
  // has to be an object, since value() throws on other types.
  std::optional<std::string> record(const std::string& name, const json& payload) {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
    events_.push_back(payload);
    threads_.push_back(std::this_thread::get_id());
    if (payload.value("type", "") == "done") done_.notify_all();
    return std::nullopt;
  }
  // The callback holds a plain pointer to this log, so the log must outlive the turn that uses it.
  // The other two services stay empty.
  Services services() {
    return Services{[this](const std::string& n, const json& p) { return record(n, p); }, {}, {}};
  }
  bool wait_done(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate searches the events already stored, so a "done" that arrived before the wait
    // began is not missed. On a timeout the result is false.
    return done_.wait_for(lock, timeout, [&] { return has_done(); });
  }
  // The getters return copies, so a test can compare them without the lock while the turn's thread
  // may still be adding events.
  std::vector<json> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  // The caller must already hold mutex_. Locking it here again would be undefined for a
  // std::mutex, and wait_done calls this with the lock held.
  bool has_done() const {
    for (const json& e : events_)
      if (e.value("type", "") == "done") return true;
    return false;
  }

  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::string> names_;
  std::vector<json> events_;
  std::vector<std::thread::id> threads_;
};

// Every turn, whatever happened, ends with one "done" and sends nothing after it.
void expect_one_done_last(const std::vector<json>& events) {
  // Stops this function before back() is called on an empty vector, which would be undefined.
  ASSERT_FALSE(events.empty());
  int dones = 0;
  for (const json& e : events) dones += e.value("type", "") == "done";
  EXPECT_EQ(dones, 1);
  EXPECT_EQ(events.back().value("type", ""), "done");
}

// Programs in these fixed places do not depend on PATH or HOME, so a test cannot hide them through
// the environment. Tests that expect no executable skip themselves when one is present.
bool system_claude_exists() {
  return fs::exists("/opt/homebrew/bin/claude") || fs::exists("/usr/local/bin/claude");
}

// Sets or unsets environment variables for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv& set(const char* name, const std::optional<std::string>& value) {
    // The old value is saved before the change, with nullopt standing for a variable that was not
    // set, so that the destructor can tell unset from empty.
    saved_.emplace_back(name, process_env(name));
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
    return *this;
  }
  ~ScopedEnv() {
    // Newest first, so that a name set twice ends at its original value: with A=1 set to 2 and
    // then to 3, the saved values 1 and 2 are put back as 2, then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---- the fixture: a fake `claude` and one turn ---------------------------------------------

// The fake records what it was given under rec/, then runs the test's own script body.
class ChatTurn : public ::testing::Test {
 protected:
  void SetUp() override {
    // The work folder is not among these: the turn has to create it itself, which several tests
    // rely on.
    for (const fs::path& p : {tmp(), rec(), home(), bin()}) fs::create_directories(p);
    // These entries are all the turn's lookup knows at first. PATH is absent, so the fake is found
    // through CLAUDE_BIN alone, and HOME is an empty folder.
    env_["TMPDIR"] = tmp().string();
    env_["HOME"] = home().string();
    env_["CLAUDE_BIN"] = (bin() / "claude").string();
  }

  fs::path root() const { return dir_.path(); }
  fs::path tmp() const { return root() / "tmp"; }
  // The folder the turn makes for itself below TMPDIR. It holds current.md when the request names
  // no file, and the attachments folder.
  fs::path work() const { return tmp() / "tamblet"; }
  fs::path rec() const { return root() / "rec"; }
  fs::path home() const { return root() / "home"; }
  fs::path bin() const { return root() / "bin"; }

  EnvLookup env() const {
    // The map is copied into the lookup, so the turn's thread shares nothing with the fixture. A
    // change to env_ therefore has to come before run() and has no effect on a lookup already
    // made.
    return [env = env_](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }

  // Writes the fake at `path` (bin/claude by default) with the given shell script body.
  void fake(const std::string& body, fs::path path = {}) {
    if (path.empty()) path = bin() / "claude";
    // The pid comes first so that a stuck script can be killed. Each argument gets a file of its
    // own, written with printf '%s', so line feeds inside the prompt survive. `cat` reads standard
    // input to its end, so an input left open would hold the script here. The test's body comes
    // last and may exit with any status.
    write_file(path,
               "#!/bin/sh\n"
               "rec=" +
                   sh_quote(rec().string()) +
                   "\n"
                   "echo $$ > \"$rec/pid\"\n"
                   "i=0\n"
                   "for a in \"$@\"; do i=$((i+1)); printf '%s' \"$a\" > \"$rec/arg.$i\"; "
                   "done\n"
                   "echo \"$i\" > \"$rec/argc\"\n"
                   "pwd -P > \"$rec/cwd\"\n"
                   "cat > \"$rec/stdin\"\n" +
                   body + "\n");
    // A newly written file has no execute permission, without which the launch would fail.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  // A fake that prints `out` exactly as given, then runs `after`.
  void fake_printing(const std::string& out, const std::string& after = "") {
    // The output goes through a file and `cat`, so it needs no shell quoting and may hold invalid
    // bytes or be very long. `after` runs once all of it has been written.
    write_file(root() / "out", out);
    fake("cat " + sh_quote((root() / "out").string()) + "\n" + after);
  }

  static std::string lines(const std::vector<std::string>& ls) {
    std::string out;
    // The last line gets its line feed too; a test that wants an unterminated last line has to
    // remove it.
    for (const auto& l : ls) out += l + "\n";
    return out;
  }

  // Runs one turn on a thread of its own, so that a stuck turn fails the test instead of
  // hanging it.
  std::vector<json> run(const ChatRequest& req) {
    // The turn's thread uses this log and the locals below by reference. That holds because the
    // function does not return before the join.
    EventLog log;
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    // env() is called here, on the test's thread, before the new thread starts, so the turn never
    // touches env_ itself.
    std::thread turn([&, io = log.services(), e = env()] {
      run_chat(req, io, e);
      std::lock_guard lock(m);
      finished = true;
      cv.notify_all();
    });
    {
      std::unique_lock lock(m);
      // The predicate covers a turn that ends before the wait starts. After the deadline, killing
      // the script closes its ends of the pipes, which lets a turn blocked on them finish so that
      // the join can return.
      if (!cv.wait_for(lock, kDeadline, [&] { return finished; })) {
        // A non-fatal failure on purpose of control flow: leaving here with the thread still
        // joinable would end the whole test program.
        ADD_FAILURE() << "the turn did not end; killing the fake";
        // Empty when the script never started. Otherwise the text ends in a line feed, at which
        // stoi stops.
        const std::string pid = read_file(rec() / "pid");
        if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
      }
    }
    turn.join();
    for (const auto& name : log.names()) EXPECT_EQ(name, "chat-event");
    // Read after the join, so an event sent after "done" is in the list too and fails the check
    // below.
    const auto events = log.events();
    expect_one_done_last(events);
    return events;
  }

  std::vector<std::string> recorded_args() const {
    std::vector<std::string> args;
    // The script writes argc after the argument files. When it never ran there is no such file,
    // and the result is an empty list.
    const std::string argc = read_file(rec() / "argc");
    if (argc.empty()) return args;
    // The numbering follows the shell's $1, $2 and so on, so the program's own name is not
    // included.
    for (int i = 1; i <= std::stoi(argc); ++i)
      args.push_back(read_file(rec() / ("arg." + std::to_string(i))));
    return args;
  }
  std::string recorded_prompt() const {
    const auto args = recorded_args();
    // The prompt follows `-p`, which makes it the second argument; with nothing recorded it is "".
    return args.size() > 1 ? args[1] : std::string();
  }
  fs::path recorded_cwd() const {
    std::string cwd = read_file(rec() / "cwd");
    // `pwd` ends its output with a line feed, which would make the path unequal to the expected
    // one.
    if (!cwd.empty() && cwd.back() == '\n') cwd.pop_back();
    return cwd;
  }

  // A plain request whose model and effort are both accepted values. Path, session and attachments
  // are left for a test to set, so the scratch document is used by default.
  static ChatRequest request(std::string doc = "# Design\n") {
    ChatRequest req;
    req.message = "add a cache";
    req.doc = std::move(doc);
    req.model = "opus";
    req.effort = "medium";
    return req;
  }

  std::map<std::string, std::string> env_;

 private:
  TempDir dir_;
};

// ---- streaming -----------------------------------------------------------------------------

TEST_F(ChatTurn, StreamsTextAndToolsInOrderThenDone) {
  const fs::path doc = root() / "docs" / "design.md";
  write_file(doc, "");
  // The document is appended to after the last line has been printed, so the expected text appears
  // only if the file is read once the child is finished rather than when the result line arrives.
  fake_printing(lines({session_line("s-1"), text_line("Hel"), tool_line("Read"), text_line("lo"),
                       tool_line("Edit"), text_line(" world"), result_line("Hello world", "s-2")}),
                "printf '## Block: Cache\\n' >> " + sh_quote(doc.string()));
  ChatRequest req = request();
  req.path = doc.string();
  req.session_id = "s-0";
  // Three sessions compete: s-0 from the request, s-1 from the first line and s-2 from the result.
  // The last one wins. `changed` is true because the file now has a line the request's document
  // lacked.
  EXPECT_EQ(run(req), (std::vector<json>{
                          text_event("Hel"), tool_event("Read"), text_event("lo"),
                          tool_event("Edit"), text_event(" world"),
                          done_event("s-2", "Hello world", "# Design\n## Block: Cache\n", true)}));
}

TEST_F(ChatTurn, IgnoresLinesThatAreNotJsonOrHaveOtherShapes) {
  // The entries fail at different depths: not JSON, JSON that is no object, a missing or mistyped
  // member at each level, and well-formed lines of kinds that produce no event.
  const std::vector<std::string> junk = {
      "",
      "not json at all",
      "{\"type\": \"stream_event\", \"event\":",  // cut off
      "[1, 2, 3]",
      "\"a string\"",
      "42",
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"whole"}]}})",
      R"({"type":"text","text":"wrong level"})",
      R"({"type":"stream_event"})",
      R"({"type":"stream_event","event":"content_block_delta"})",
      R"({"type":"stream_event","event":{"type":"content_block_delta"}})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":"x"}})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta"}}})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":5}}})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{\"a\""}}})",
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"text":"untyped"}}})",
      R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"text","text":""}}})",
      R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use"}}})",
      R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","name":7}}})",
      R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})",
      R"({"type":5,"event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"t"}}})",
      R"({"session_id":12})",
      "\t   ",
  };
  std::vector<std::string> out;
  for (const auto& j : junk) {
    out.push_back(j);
    // A good line follows each bad one, which shows that the bad line neither stopped the reading
    // nor swallowed its neighbour.
    out.push_back(text_line("ok"));
  }
  out.push_back(tool_line("Glob"));
  fake_printing(lines(out));
  ChatRequest req = request();
  req.session_id = "kept";
  // One "ok" per junk entry and nothing else, so an event wrongly made from a junk line shifts the
  // list and fails. The numeric session_id must not replace "kept".
  std::vector<json> expected(junk.size(), text_event("ok"));
  expected.push_back(tool_event("Glob"));
  expected.push_back(done_event("kept", "", req.doc, false));
  EXPECT_EQ(run(req), expected);
}

TEST_F(ChatTurn, SessionAndReplyComeFromTheLastLinesThatNameThem) {
  struct Case {
    std::string name;
    std::vector<std::string> out;
    std::optional<std::string> request_session;
    json session;
    std::string reply;
  };
  // The cases go from no session at all to several competing ones. In the last case a mistyped
  // result still replaces the earlier reply, leaving "", rather than being ignored.
  const std::vector<Case> cases = {
      {"no session named keeps the request's", {text_line("t")}, "old", "old", ""},
      {"no session at all is null", {}, std::nullopt, nullptr, ""},
      {"the last session_id wins, on any type of line",
       {session_line("a"), text_line("t"), R"({"type":"whatever","session_id":"b"})"},
       "old",
       "b",
       ""},
      {"a later result replaces an earlier one",
       {result_line("first", "s"), result_line("second", "s")},
       std::nullopt,
       "s",
       "second"},
      {"a result that is not a string empties the reply",
       {result_line("first", "s"), result_line(5, "s")},
       std::nullopt,
       "s",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_printing(lines(c.out));
    ChatRequest req = request();
    req.session_id = c.request_session;
    // Just the closing event is compared, since the session and the reply appear nowhere else.
    EXPECT_EQ(run(req).back(), done_event(c.session, c.reply, req.doc, false));
  }
}

TEST_F(ChatTurn, LinesLongerThanTheReadBufferStayWhole) {
  // JSON overhead of a text line, so that lines land just around the 8 KiB buffer.
  const std::size_t overhead = text_line("").size() + 1;
  std::vector<std::string> texts;
  // The overhead includes the line feed and plain letters need no escaping, so these lines take
  // exactly one byte less than the buffer, the buffer's size, and one byte more.
  for (std::size_t total : {kReadBufferBytes - 1, kReadBufferBytes, kReadBufferBytes + 1})
    texts.push_back(std::string(total - overhead, 'a'));
  // Spans many reads, so the unfinished part of a line has to be carried over more than once.
  texts.push_back(std::string(100'000, 'b'));
  // Two-byte characters at an odd offset: some of them straddle a buffer boundary.
  texts.push_back("x" + repeat("é", 9000));
  std::vector<std::string> out;
  std::vector<json> expected;
  for (const auto& t : texts) {
    out.push_back(text_line(t));
    expected.push_back(text_event(t));
  }
  expected.push_back(done_event(nullptr, "", "# Design\n", false));
  // The last line has no line feed and still counts.
  std::string printed = lines(out);
  // Removes the final line feed, so the last text arrives only if the remainder at the end of the
  // output is treated as a line.
  printed.pop_back();
  fake_printing(printed);
  EXPECT_EQ(run(request()), expected);
}

TEST_F(ChatTurn, CarriageReturnsBeforeLineFeedsAreDropped) {
  fake_printing(text_line("one") + "\r\n" + text_line("two") + "\r\n");
  // Indexes 0 and 1 exist only if both lines were understood; the closing "done" is checked by
  // run().
  const auto events = run(request());
  EXPECT_EQ(events[0], text_event("one"));
  EXPECT_EQ(events[1], text_event("two"));
}

TEST_F(ChatTurn, InvalidUtf8StopsTheReading) {
  struct Case {
    std::string name, bad_line;
  };
  // The bytes fail for different reasons: FF never occurs in UTF-8, C3 needs a continuation byte
  // but is followed by `(`, ED A0 80 would be U+D800, and C0 AF spells `/` in two bytes instead of
  // one.
  const std::vector<Case> cases = {
      {"a stray byte", "\xff\xfe"},
      {"inside a JSON string", text_line("ok").substr(0, 60) + "\xc3(\"}}}"},
      {"an encoded surrogate", "\xed\xa0\x80"},
      {"an overlong slash", "\xc0\xaf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_printing(lines({session_line("early"), text_line("before"), c.bad_line, text_line("after"),
                         tool_line("Edit"), result_line("late", "late")}));
    // What came before the bad line stays: the text and the session "early". The later text, tool,
    // reply and session are lost, and no error event is expected.
    EXPECT_EQ(run(request()), (std::vector<json>{text_event("before"),
                                                 done_event("early", "", "# Design\n", false)}));
  }
}

TEST_F(ChatTurn, LargeErrorOutputWhileStdoutStreamsDoesNotStall) {
  // A mebibyte of error output between two stdout lines fills any pipe nobody drains; then
  // more stdout than a pipe holds, so that draining only one of them also stalls.
  write_file(root() / "more", lines(std::vector<std::string>(2000, text_line(repeat("m", 100)))));
  // The script alternates between the two outputs: a line, a mebibyte of `e` on standard error, a
  // second line, 2000 more lines, a mebibyte of `f` on standard error, then a failing exit. A
  // reader that waits for the end of one output before touching the other leaves the script
  // blocked.
  fake(R"(printf '%s\n' ')" + text_line("one") + R"('
head -c 1048576 /dev/zero | tr '\0' 'e' >&2
printf '%s\n' ')" +
       text_line("two") + R"('
cat )" +
       sh_quote((root() / "more").string()) + R"(
head -c 1048576 /dev/zero | tr '\0' 'f' >&2
exit 3)");
  const auto events = run(request());
  // Two single lines, 2000 from the file, then the error and "done". It is an ASSERT because the
  // indexes below rely on the size.
  ASSERT_EQ(events.size(), 2u + 2000u + 2u);
  EXPECT_EQ(events[0], text_event("one"));
  EXPECT_EQ(events[1], text_event("two"));
  EXPECT_EQ(events[2001], text_event(repeat("m", 100)));
  // The script's error output begins with `e` and ends with `f`, so this also pins down that its
  // first 500 characters are reported, not its last.
  EXPECT_EQ(events[2002], error_event(std::string(500, 'e')));
}

TEST_F(ChatTurn, FailedChildReportsItsTrimmedErrorOutput) {
  struct Case {
    std::string name, script;
    std::optional<std::string> error;  // none: no "error" event
    std::string reply;
  };
  // Prints a result line from within the script. The JSON contains no single quote, so it can
  // stand between the shell's quotes as it is.
  const std::string result = "printf '%s\\n' '" + result_line("partial", "s") + "'\n";
  // The octal escapes are UTF-8: \343\200\200 is U+3000, \302\240 is U+00A0 and \303\251 is é. Six
  // hundred é are 1200 bytes and are cut to 500 characters, which is 1000 bytes. An error is
  // reported only for a failed child that gave no reply, so a warning on success and a failure
  // after a reply both stay silent.
  const std::vector<Case> cases = {
      {"one word between spaces", "printf '  oops \\n' >&2; exit 1", "oops", ""},
      {"no error output", "exit 1", "claude exited with an error", ""},
      {"only white space", "printf '\\n\\t  \\r\\n' >&2; exit 1", "claude exited with an error",
       ""},
      {"Unicode white space around", "printf '\\343\\200\\200oops\\302\\240\\n' >&2; exit 2",
       "oops", ""},
      {"cut to 500 characters, not bytes",
       "printf '\\n  ' >&2; i=0; while [ $i -lt 600 ]; do printf '\\303\\251' >&2; "
       "i=$((i+1)); done; exit 1",
       repeat("é", 500), ""},
      {"error output that is not UTF-8", "printf 'bad \\377\\n' >&2; exit 1",
       "claude exited with an error", ""},
      {"ended by a signal", "printf 'killed\\n' >&2; kill -KILL $$", "killed", ""},
      {"success without a result", "printf 'just a warning\\n' >&2; exit 0", std::nullopt, ""},
      {"failure after a reply", result + "printf 'late failure' >&2; exit 1", std::nullopt,
       "partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake(c.script);
    const auto events = run(request());
    std::vector<json> expected;
    if (c.error) expected.push_back(error_event(*c.error));
    // The one case with a reply is also the only one whose output names a session, so the reply
    // decides which session to expect.
    expected.push_back(
        done_event(c.reply.empty() ? json(nullptr) : json("s"), c.reply, "# Design\n", false));
    EXPECT_EQ(events, expected);
  }
}

TEST_F(ChatTurn, DocumentIsReadBackAfterTheChild) {
  struct Case {
    std::string name, request_doc, script;
    std::string doc;
    bool changed;
  };
  // The script text refers to the shell variable `doc`, set in front of each body below. The same
  // cases can thus run against either document.
  const std::string d = "\"$doc\"";
  // `changed` compares texts, not file times: writing the same text again gives false. A document
  // that is gone or is not UTF-8 reads as "", which counts as a change unless the request's
  // document was empty as well.
  const std::vector<Case> cases = {
      {"untouched", "# A\n", "", "# A\n", false},
      {"rewritten", "# A\n", "printf '# B\\n' > " + d, "# B\n", true},
      {"rewritten with the same text", "# A\n", "printf '# A\\n' > " + d, "# A\n", false},
      {"one byte added", "# A\n", "printf ' ' >> " + d, "# A\n ", true},
      {"deleted", "# A\n", "rm " + d, "", true},
      {"replaced by bytes that are not UTF-8", "# A\n", "printf '\\377' > " + d, "", true},
      {"deleted when the request's document was empty", "", "rm " + d, "", false},
  };
  for (bool own_file : {true, false}) {
    const fs::path doc = own_file ? root() / "mine.md" : work() / "current.md";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (own_file ? " (own file)" : " (scratch file)"));
      // The cases share one file without affecting each other, because a turn writes the request's
      // document before it starts the child.
      fake("doc=" + sh_quote(doc.string()) + "\n" + c.script);
      ChatRequest req = request(c.request_doc);
      if (own_file) req.path = doc.string();
      EXPECT_EQ(run(req).back(), done_event(nullptr, "", c.doc, c.changed));
    }
  }
}

// ---- what the child gets -------------------------------------------------------------------

TEST_F(ChatTurn, OwnFileIsOverwrittenBeforeTheChildAndItsFolderIsTheWorkingDirectory) {
  const fs::path doc = root() / "project" / "design.md";
  write_file(doc, "old text on disk\n");
  // The copy is taken while the child runs. It shows what the child found, which the file's final
  // state could not prove.
  fake("cat " + sh_quote(doc.string()) + " > \"$rec/doc_at_start\"");
  ChatRequest req = request("# Fresh\n");
  req.path = doc.string();
  run(req);
  EXPECT_EQ(read_file(rec() / "doc_at_start"), "# Fresh\n");
  // The child works in the document's folder, not in the test's or in the work folder.
  EXPECT_EQ(recorded_cwd(), doc.parent_path());
  EXPECT_NE(recorded_prompt().find("document is at " + doc.string() + " , in"), std::string::npos);
  // With a file of the user's own, no scratch copy may appear beside it.
  EXPECT_FALSE(fs::exists(work() / "current.md"));
}

TEST_F(ChatTurn, WithoutAFileTheScratchDocumentIsUsedInTheWorkDirectory) {
  fs::remove_all(tmp());  // the work directory is created with its parents
  const fs::path doc = work() / "current.md";
  fake("cat " + sh_quote(doc.string()) + " > \"$rec/doc_at_start\"");
  run(request("# Scratch\n"));
  EXPECT_EQ(read_file(rec() / "doc_at_start"), "# Scratch\n");
  // Without a path the work folder takes both roles: it holds the document and is the child's
  // working directory.
  EXPECT_EQ(recorded_cwd(), work());
  EXPECT_NE(recorded_prompt().find("document is at " + doc.string() + " , in"), std::string::npos);
}

TEST_F(ChatTurn, RelativeExecutablePathIsTheOneFoundFromOurDirectory) {
  // The child works in the document's folder, where the relative path names nothing.
  fake("touch \"$rec/ran\"");
  const fs::path doc = root() / "elsewhere" / "d.md";
  write_file(doc, "");
  const fs::path saved = fs::current_path();
  // The current directory belongs to the whole process, so it is put back right after the turn,
  // before the checks.
  fs::current_path(root());
  // Names the fake only when seen from root(), not from the document's folder, so the path has to
  // be resolved before the child changes directory.
  env_["CLAUDE_BIN"] = "bin/claude";
  ChatRequest req = request();
  req.path = doc.string();
  const auto events = run(req);
  fs::current_path(saved);
  // A single event means "done" without an error before it, so the launch succeeded; otherwise the
  // first event is printed.
  EXPECT_EQ(events.size(), 1u) << events.front().dump();
  EXPECT_TRUE(fs::exists(rec() / "ran"));
  EXPECT_EQ(recorded_cwd(), doc.parent_path());
}

TEST_F(ChatTurn, StandardInputReadsAsEmpty) {
  // Put data on our own standard input: a child that inherited it would read this.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Keeps the real standard input so that it can be put back after the turn.
  const int saved = ::dup(0);
  // Six bytes fit into the pipe, so the write does not block. The write end is closed next, so a
  // child that did inherit the pipe would read "leaked" and then reach the end instead of hanging.
  ASSERT_EQ(::write(fds[1], "leaked", 6), 6);
  ::close(fds[1]);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
  fake("");
  run(request());
  ::dup2(saved, 0);
  ::close(saved);
  // Needed beside the next check, because read_file also gives "" for a file that was never
  // written.
  EXPECT_TRUE(fs::exists(rec() / "stdin"));
  EXPECT_EQ(read_file(rec() / "stdin"), "");
}

TEST_F(ChatTurn, ArgumentListIsFixedWithNormalizedModelAndEffort) {
  struct Case {
    std::string model, effort;
    std::optional<std::string> session;
    bool attach;
    std::string want_model, want_effort;
  };
  // Names are matched exactly: `Opus`, ` opus` and `HIGH` are not accepted spellings. An
  // unaccepted model becomes `sonnet` and an unaccepted effort becomes `high`, each without regard
  // to the other.
  const std::vector<Case> cases = {
      {"opus", "medium", std::nullopt, false, "opus", "medium"},
      {"haiku", "low", std::nullopt, false, "haiku", "low"},
      {"sonnet", "high", "sess-1", false, "sonnet", "high"},
      {"Opus", "", std::nullopt, false, "sonnet", "high"},
      {"gpt-4", "HIGH", std::nullopt, true, "sonnet", "high"},
      {" opus", "max", "sess-2", true, "sonnet", "high"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model + "/" + c.effort);
    fake("");
    ChatRequest req = request();
    req.model = c.model;
    req.effort = c.effort;
    req.session_id = c.session;
    if (c.attach) req.attachments = {{"notes.md", "n"}};
    run(req);
    // The recorded prompt is put into the expected list, so this test fixes the position of the
    // prompt but not its wording.
    std::vector<std::string> want = {"-p",
                                     recorded_prompt(),
                                     "--output-format",
                                     "stream-json",
                                     "--verbose",
                                     "--include-partial-messages",
                                     "--model",
                                     c.want_model,
                                     "--effort",
                                     c.want_effort,
                                     "--allowedTools",
                                     "Read,Write,Edit,Grep,Glob",
                                     "--permission-mode",
                                     "acceptEdits"};
    // The optional pairs follow the fourteen fixed arguments, the folder before the session. The
    // case with both, "sess-2", checks that order.
    if (c.attach) want.insert(want.end(), {"--add-dir", (work() / "attachments").string()});
    if (c.session) want.insert(want.end(), {"--resume", *c.session});
    EXPECT_EQ(recorded_args(), want);
  }
}

TEST_F(ChatTurn, PromptTakesPathNoteAndMessageAsGiven) {
  // Braces in the values must not be taken for marks of the template.
  const fs::path doc = root() / "odd {} folder" / "d.md";
  // The turn writes into the document's folder but does not create it; a missing one ends the turn
  // with an error.
  fs::create_directories(doc.parent_path());
  fake("");
  ChatRequest req = request();
  req.path = doc.string();
  req.message = "rename {} to {}\nand then {}";
  run(req);
  const std::string prompt = recorded_prompt();
  // rfind with position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(prompt.rfind("The user is working on a Tamblet diagram. The current document is at " +
                             doc.string() + " , in the Tamblet markdown format",
                         0),
            0u);
  const std::string tail = "\n\nUser message:\n" + req.message;
  // Without this, a shorter prompt would make the subtraction below wrap around and substr throw.
  ASSERT_GE(prompt.size(), tail.size());
  EXPECT_EQ(prompt.substr(prompt.size() - tail.size()), tail);
  // With no attachments these two instructions are direct neighbours. After attachments are added
  // below, their note has to appear between the same two.
  EXPECT_NE(prompt.find("Do not touch the file.\n- Reply in the user's language."),
            std::string::npos);
  // The em dash here and the arrow below show that characters outside ASCII reach the child
  // unharmed as UTF-8.
  EXPECT_NE(prompt.find("favor a WIDE layout over a tall one \u2014 screens are wider"),
            std::string::npos);
  EXPECT_NE(prompt.find("(dependencies left\u2192right)"), std::string::npos);

  req.attachments = {{"a.md", "A"}, {"b.txt", "B"}};
  run(req);
  const std::string a = (work() / "attachments" / "a.md").string();
  const std::string b = (work() / "attachments" / "b.txt").string();
  EXPECT_NE(recorded_prompt().find("Do not touch the file.\n- The user attached file(s) for this "
                                   "message: " +
                                   a + ", " + b +
                                   ". Read them when relevant; they are inputs (e.g. a design "
                                   "doc), not the diagram itself.\n- Reply in the user's"),
            std::string::npos);
}

// ---- attachments ---------------------------------------------------------------------------

TEST(ChatAttachments, FileNameIsTheFilteredLastComponent) {
  // Empty and `.` components are skipped, so `a/.` gives "a". A path ending in `..` has no usable
  // name and falls back to "file.txt", while "..." is an ordinary name. Letters and digits of any
  // script stay, and other characters become `_`. The limit is 80 characters, not bytes: eighty é
  // are 160 bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.md", "notes.md"},
      {"notes/v2/plan.md", "plan.md"},
      {"a/b/c.md", "c.md"},
      {"../../x", "x"},
      {"../current.md", "current.md"},
      {"/etc/passwd", "passwd"},
      {"dir/", "dir"},
      {"a//b", "b"},
      {"a/.", "a"},
      {"./x", "x"},
      {"my notes (v2).md", "my notes _v2_.md"},
      {"..", "file.txt"},
      {".", "file.txt"},
      {"", "file.txt"},
      {"/", "file.txt"},
      {"a/..", "file.txt"},
      {"x/../", "file.txt"},
      {"...", "..."},
      {"..x", "..x"},
      {"back\\slash", "back_slash"},
      {"tab\there", "tab_here"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"Über straße ١٢٣ 日本語.md", "Über straße ١٢٣ 日本語.md"},
      {"हिंदी.txt", "हिंदी.txt"},  // vowel signs are alphabetic marks
      {"x²½Ⅻ", "x²½Ⅻ"},          // numbers beyond the decimal digits
      {"emoji😀.md", "emoji_.md"},
      {"a:b*c?.md", "a_b_c_.md"},
      {"\xff\xfe", "__"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {repeat("é", 100), repeat("é", 80)},
      {"x/" + std::string(79, 'b') + "(c)", std::string(79, 'b') + "_"},
  };
  for (const auto& [name, want] : cases) {
    const std::string got = attachment_file_name(name);
    EXPECT_EQ(got, want) << "name: " << name;
    // Whatever the name, the result names an entry directly inside the folder.
    EXPECT_EQ(got.find('/'), std::string::npos) << name;
    EXPECT_NE(got, ".");
    EXPECT_NE(got, "..");
  }
}

TEST_F(ChatTurn, AttachmentsNeverLeaveTheirFolder) {
  fake("cat " + sh_quote((work() / "current.md").string()) + " > \"$rec/doc_at_start\"");
  ChatRequest req = request("# Doc\n");
  // Joined to the attachments folder unfiltered, `../../x` would land in tmp(), `../current.md`
  // would replace the scratch document, and the last name would point back into root().
  req.attachments = {{"../../x", "1"},
                     {"a/b/c.md", "2"},
                     {"..", "3"},
                     {"../current.md", "4"},
                     {"", "5"},
                     {std::string(100, 'L'), "6"},
                     {"/" + root().string() + "/escaped", "7"}};
  run(req);
  const fs::path dir = work() / "attachments";
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = read_file(entry.path());
  // Seven attachments leave six files: the names `..` and "" both become "file.txt", and the later
  // text "5" replaces "3".
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"x", "1"},
                                                       {"c.md", "2"},
                                                       {"file.txt", "5"},
                                                       {"current.md", "4"},
                                                       {std::string(80, 'L'), "6"},
                                                       {"escaped", "7"}}));
  // The document is checked twice, as the child saw it and after the turn, because the attachment
  // named current.md must stay in its own folder at both times.
  EXPECT_EQ(read_file(rec() / "doc_at_start"), "# Doc\n");
  EXPECT_EQ(read_file(work() / "current.md"), "# Doc\n");
  EXPECT_FALSE(fs::exists(root() / "x"));
  EXPECT_FALSE(fs::exists(tmp() / "x"));
  EXPECT_FALSE(fs::exists(root() / "escaped"));
  // Both names that fall back to "file.txt" are listed; the later text stays.
  const std::string f = (dir / "file.txt").string();
  // The prompt lists paths in the order of the request and does not merge duplicates.
  EXPECT_NE(recorded_prompt().find(f + ", " + (dir / "current.md").string() + ", " + f),
            std::string::npos);
}

TEST_F(ChatTurn, NineAttachmentsWritesEight) {
  fake("");
  ChatRequest req = request();
  std::string listed;
  for (int i = 1; i <= 9; ++i) {
    const std::string name = "a" + std::to_string(i) + ".md";
    req.attachments.push_back({name, "text " + std::to_string(i)});
    // Builds the list the prompt should hold, with a separator before each name but the first. The
    // ninth name is left out of it just as its file is not written.
    if (i <= 8) listed += (i > 1 ? ", " : "") + (work() / "attachments" / name).string();
  }
  run(req);
  EXPECT_EQ(read_file(work() / "attachments" / "a8.md"), "text 8");
  EXPECT_FALSE(fs::exists(work() / "attachments" / "a9.md"));
  EXPECT_NE(recorded_prompt().find("message: " + listed + ". Read them"), std::string::npos);
}

TEST_F(ChatTurn, AttachmentTextIsCutByCharacters) {
  fake("");
  ChatRequest req = request();
  req.attachments = {{"big.txt", repeat("é", 600'000)}, {"small.txt", "é"}};
  run(req);
  // 524,288 characters of two bytes each make a file of 1,048,576 bytes; a cut by bytes would keep
  // half as many.
  EXPECT_EQ(read_file(work() / "attachments" / "big.txt"), repeat("é", 524'288));
  EXPECT_EQ(read_file(work() / "attachments" / "small.txt"), "é");
}

TEST_F(ChatTurn, AttachmentsThatCannotBeWrittenAreLeftOut) {
  // 80 four-byte letters make a name longer than any file system allows.
  const std::string too_long = repeat("\U0001D49C", 80);
  fake("");
  ChatRequest req = request();
  // The name is exactly 80 characters long, so the limit on names does not shorten it, yet it
  // takes 320 bytes. The write fails and the turn goes on with the other file.
  req.attachments = {{too_long, "x"}, {"ok.md", "y"}};
  run(req);
  EXPECT_NE(recorded_prompt().find("message: " + (work() / "attachments" / "ok.md").string() +
                                   ". Read them"),
            std::string::npos);
  // Index 14 is the first place after the fourteen fixed arguments, so one written attachment is
  // enough for the folder to be passed.
  EXPECT_EQ(recorded_args().at(14), "--add-dir");

  // Both names fail: the second is cut back to the same 80 letters. With nothing written, the
  // prompt's note and the folder argument both have to disappear.
  req.attachments = {{too_long, "x"}, {too_long + ".md", "z"}};
  run(req);
  EXPECT_EQ(recorded_prompt().find("The user attached"), std::string::npos);
  EXPECT_EQ(recorded_args().size(), 14u);
}

TEST_F(ChatTurn, EachTurnStartsWithoutThePreviousAttachments) {
  fake("");
  ChatRequest req = request();
  req.attachments = {{"old.md", "old"}};
  run(req);
  // The fixture's folders last for the whole test, so the second turn meets the first one's files
  // and must remove them.
  req.attachments = {{"new.md", "new"}};
  run(req);
  EXPECT_FALSE(fs::exists(work() / "attachments" / "old.md"));
  EXPECT_TRUE(fs::exists(work() / "attachments" / "new.md"));
  req.attachments.clear();
  run(req);
  // Without attachments the folder itself has to be gone, not merely empty.
  EXPECT_FALSE(fs::exists(work() / "attachments"));
}

// ---- early ends ----------------------------------------------------------------------------

TEST_F(ChatTurn, EarlyEndsSendAnErrorAndTheRequestsDocumentBack) {
  struct Case {
    std::string name;
    // Called after env_ has been reset, so a case may change both the request and the environment.
    std::function<void(ChatRequest&)> arrange;
    std::string error;
  };
  const fs::path plain_file = root() / "plain";
  const fs::path missing = root() / "missing" / "doc.md";
  const fs::path not_exec = root() / "not-exec";
  const fs::path no_shebang = root() / "no-shebang";
  const std::vector<Case> cases = {
      {"the work directory is under a file",
       [&](ChatRequest&) {
         // TMPDIR names a regular file, so no folder can be created below it.
         write_file(plain_file, "x");
         env_["TMPDIR"] = plain_file.string();
       },
       "Not a directory (os error 20)"},
      {"the work folder is a link planted in the shared directory",
       [&](ChatRequest&) {
         // The link leads to a folder that really exists and could be written to. The refusal must
         // therefore come from looking at the link itself.
         fs::create_directories(root() / "elsewhere");
         fs::create_directory_symlink(root() / "elsewhere", work());
       },
       "the work folder " + work().string() + " is not this user's own folder"},
      {"the work folder is a file",
       [&](ChatRequest&) { write_file(work(), "x"); },
       "the work folder " + work().string() + " is not this user's own folder"},
      {"the document's folder is missing", [&](ChatRequest& r) { r.path = missing.string(); },
       "cannot write " + missing.string() + ": No such file or directory (os error 2)"},
      {"the document path is a folder", [&](ChatRequest& r) { r.path = root().string(); },
       "cannot write " + root().string() + ": Is a directory (os error 21)"},
      {"the document path holds a NUL", [&](ChatRequest& r) { r.path = std::string("a\0b", 3); },
       "cannot write " + std::string("a\0b", 3) + ": Invalid argument (os error 22)"},
      {"no executable anywhere",
       [&](ChatRequest&) {
         // PATH names a folder that does not exist and HOME stays empty, so none of the places the
         // test controls holds a program.
         env_.erase("CLAUDE_BIN");
         env_["PATH"] = (root() / "empty").string();
       },
       "claude CLI not found. Install Claude Code or set CLAUDE_BIN."},
      {"the executable cannot be executed",
       [&](ChatRequest&) {
         // The file exists, so the search accepts it; the missing execute permission shows only at
         // the launch.
         write_file(not_exec, "#!/bin/sh\n");
         env_["CLAUDE_BIN"] = not_exec.string();
       },
       "failed to launch claude: Permission denied (os error 13)"},
      {"the executable is a folder", [&](ChatRequest&) { env_["CLAUDE_BIN"] = bin().string(); },
       "failed to launch claude: Permission denied (os error 13)"},
      {"the executable is not a program (and no shell steps in)",
       [&](ChatRequest&) {
         // With the permission set but no `#!` line, the system answers "Exec format error".
         // execvp would then hand the file to a shell, which would create rec/ran; the check in
         // the loop shows that this does not happen.
         write_file(no_shebang, "echo hi > " + sh_quote((rec() / "ran").string()) + "\n");
         fs::permissions(no_shebang, fs::perms::owner_all);
         env_["CLAUDE_BIN"] = no_shebang.string();
       },
       "failed to launch claude: Exec format error (os error 8)"},
      {"the message holds a NUL", [&](ChatRequest& r) { r.message = std::string("a\0b", 3); },
       "failed to launch claude: Invalid argument (os error 22)"},
  };
  if (system_claude_exists()) GTEST_SKIP() << "a claude is installed system-wide";
  // The default fake leaves a mark when it runs, so the cases that leave CLAUDE_BIN alone can show
  // that the turn ended before the launch.
  fake("touch \"$rec/ran\"");
  const auto saved_env = env_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case did to the environment; otherwise its failure would hide the
    // next one.
    env_ = saved_env;
    ChatRequest req = request("# Unchanged\n");
    req.session_id = "s-9";
    c.arrange(req);
    // The closing event returns the request's own document and session, with `changed` false, so
    // the caller loses nothing when the turn fails early.
    EXPECT_EQ(run(req), (std::vector<json>{error_event(c.error),
                                           done_event("s-9", "", "# Unchanged\n", false)}));
    EXPECT_FALSE(fs::exists(rec() / "ran"));
    // In the case of the link, the document must not have been written to the folder behind it.
    EXPECT_FALSE(fs::exists(root() / "elsewhere" / "current.md"));
    std::error_code ignored;
    // Clears the link, file or folder a case left in this place. remove_all removes a link without
    // following it, and the error code keeps a failure from throwing.
    fs::remove_all(work(), ignored);
  }
}

TEST_F(ChatTurn, TheWorkFolderIsClosedToOtherUsers) {
  if (system_claude_exists()) GTEST_SKIP() << "a claude is installed system-wide";
  fake("");
  fs::create_directories(work());
  fs::permissions(work(), fs::perms::all);  // left open by someone, or an old version
  run(request("# Private\n"));
  // The folder existed with full access for everyone and belongs to this user, so the turn keeps
  // it and narrows its permissions to the owner's before using it.
  EXPECT_EQ(fs::status(work()).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(read_file(work() / "current.md"), "# Private\n");
}

TEST_F(ChatTurn, AWorkFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
  if (system_claude_exists()) GTEST_SKIP() << "a claude is installed system-wide";
  fake("touch \"$rec/ran\"");
  fs::create_directories(work());
  // The test runs as user 0 here, so this id makes the folder someone else's. Root could still
  // write into it, so the refusal has to come from comparing owners, not from a failed write.
  ASSERT_EQ(::chown(work().c_str(), 65534, 65534), 0);
  ChatRequest req = request("# Secret\n");
  req.session_id = "s-1";
  EXPECT_EQ(run(req),
            (std::vector<json>{
                error_event("the work folder " + work().string() + " is not this user's own folder"),
                done_event("s-1", "", "# Secret\n", false)}));
  // The document's text must not reach a folder whose owner could read it.
  EXPECT_FALSE(fs::exists(work() / "current.md"));
  EXPECT_FALSE(fs::exists(rec() / "ran"));
}

TEST_F(ChatTurn, WithoutAnExecutableDocumentAndAttachmentsAreStillWritten) {
  if (system_claude_exists()) GTEST_SKIP() << "a claude is installed system-wide";
  // PATH was never set and HOME is empty, so the search finds nothing. The files checked below
  // show that writing comes before the search.
  env_.erase("CLAUDE_BIN");
  ChatRequest req = request("# Kept\n");
  req.attachments = {{"n.md", "note"}};
  EXPECT_EQ(run(req).front(),
            error_event("claude CLI not found. Install Claude Code or set CLAUDE_BIN."));
  EXPECT_EQ(read_file(work() / "current.md"), "# Kept\n");
  EXPECT_EQ(read_file(work() / "attachments" / "n.md"), "note");
}

TEST_F(ChatTurn, ScratchDocumentIsNeverWrittenThroughALink) {
  // Someone else's link in a shared temporary directory must not redirect our write.
  const fs::path target = root() / "victim";
  write_file(target, "precious\n");
  fs::create_directories(work());
  // Two links are planted: current.md leads to the target itself, and the attachments folder leads
  // to root(), where an attachment named "victim" would overwrite the same file.
  fs::create_symlink(target, work() / "current.md");
  fs::create_symlink(root(), work() / "attachments");
  fake("");
  ChatRequest req = request("# Doc\n");
  req.attachments = {{"victim", "overwritten"}};
  const auto events = run(req);
  EXPECT_EQ(events.front(), error_event("cannot write " + (work() / "current.md").string() +
                                        ": Too many levels of symbolic links (os error 40)"));
  EXPECT_EQ(read_file(target), "precious\n");

  // The user's own file may be a link; it is followed.
  const fs::path real = root() / "real.md";
  write_file(real, "old\n");
  fs::create_symlink(real, root() / "link.md");
  // With a path set, current.md is no longer written, so its link does not end this second turn,
  // which goes on to the attachments.
  req.path = (root() / "link.md").string();
  run(req);
  EXPECT_EQ(read_file(real), "# Doc\n");
  EXPECT_EQ(read_file(target), "precious\n");  // the planted attachments link was removed
  // symlink_status looks at the entry itself, so a link to a folder would not pass as a folder.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(work() / "attachments")));
}

// ---- finding the executable ----------------------------------------------------------------

TEST(ChatFindClaude, CandidatesInOrder) {
  TempDir dir;
  const fs::path r = dir.path();
  // Creates an empty file and returns its path as text, the form in which find_claude is expected
  // to answer.
  const auto make = [&](const fs::path& p) {
    write_file(p, "");  // neither executable nor a program: existence is all that counts
    return p.string();
  };
  const std::string bin_file = make(r / "custom" / "my-claude");
  const std::string p1 = make(r / "p1" / "claude");
  const std::string p2 = make(r / "p2" / "claude");
  const std::string local = make(r / "home" / ".local" / "bin" / "claude");
  const std::string claude_local = make(r / "home2" / ".claude" / "local" / "claude");
  fs::create_directories(r / "empty");
  // Points at nothing, so it shows that a link's target has to exist, not merely the link.
  fs::create_symlink(r / "nowhere", r / "broken");
  fs::create_directories(r / "linked");
  fs::create_symlink(p2, r / "linked" / "claude");
  const std::string bad_utf8 = make(r / "bad\xff");
  const std::string empty = (r / "empty").string();

  using Env = std::map<std::string, std::string>;
  struct Case {
    std::string name;
    Env env;
    std::optional<std::string> want;
  };
  // Each case also holds a later candidate that would give a different answer where order matters.
  // In "PATH entries in order", a folder without the program and an empty entry are passed over,
  // then p2 wins over p1. For a link the answer is the link's own path, not that of its target.
  const std::vector<Case> cases = {
      {"CLAUDE_BIN first", {{"CLAUDE_BIN", bin_file}, {"PATH", (r / "p1").string()}}, bin_file},
      {"a missing CLAUDE_BIN falls through to PATH",
       {{"CLAUDE_BIN", (r / "nope").string()}, {"PATH", (r / "p1").string()}},
       p1},
      {"CLAUDE_BIN that is not valid Unicode is skipped",
       {{"CLAUDE_BIN", bad_utf8}, {"PATH", (r / "p2").string()}},
       p2},
      {"PATH entries in order",
       {{"PATH", empty + "::" + (r / "p2").string() + ":" + (r / "p1").string()}},
       p2},
      {"a trailing slash in an entry", {{"PATH", (r / "p1").string() + "/"}}, p1},
      {"links are followed", {{"PATH", (r / "linked").string()}}, (r / "linked/claude").string()},
      {"a broken link does not count", {{"CLAUDE_BIN", (r / "broken").string()}}, std::nullopt},
      {"PATH before HOME", {{"PATH", (r / "p1").string()}, {"HOME", (r / "home").string()}}, p1},
      {"HOME/.local/bin", {{"PATH", empty}, {"HOME", (r / "home").string()}}, local},
      {"HOME/.claude/local", {{"HOME", (r / "home2").string()}}, claude_local},
      {"nothing", {{"PATH", empty}, {"HOME", empty}}, std::nullopt},
  };
  const bool system_wide = system_claude_exists();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the cases that expect nothing are dropped; the others find their own candidate first.
    if (!c.want && system_wide) continue;
    const auto got = find_claude([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      // A name missing from the map counts as unset, so each case lists just the variables it is
      // about.
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(got, c.want);
  }
}

// ---- the commands --------------------------------------------------------------------------

class ChatCommand : public ::testing::Test {
 protected:
  // The optional keys are null rather than absent, and one key is unknown, so this request also
  // shows that both are accepted.
  json valid_req() const {
    return {{"message", "hi"},
            {"doc", "# D\n"},
            {"path", nullptr},
            {"model", "sonnet"},
            {"effort", "high"},
            {"sessionId", nullptr},
            {"attachments", json::array({{{"name", "n.md"}, {"text", "t"}}})},
            {"unknown", "ignored"}};
  }
  Outcome invoke(const json& args, const ThreadStarter& start) {
    // The command is built by hand around the given thread starter, so a test decides whether a
    // turn really starts. It still passes through run_command, which gives the tests the final
    // answer.
    const Command command{"chat", RunOn::ui_thread,
                          [&](const json& a) { return chat::chat(a, log.services(), start); }};
    return run_command(command, args);
  }

  // Members are destroyed in reverse order: the environment is restored first, then the folder
  // goes, and the log comes last because a turn's thread writes to it.
  EventLog log;
  TempDir dir;
  ScopedEnv env;
};

TEST_F(ChatCommand, BadRequestsAreRefusedNamingTheKeyAndStartNoThread) {
  // These two change one key of a valid request, so a refusal can only come from that key.
  const auto with = [&](const char* key, const json& value) {
    json req = valid_req();
    req[key] = value;
    return json{{"req", req}};
  };
  const auto without = [&](const char* key) {
    json req = valid_req();
    req.erase(key);
    return json{{"req", req}};
  };
  const std::string p = "invalid args for command `chat`: ";
  // The messages lead from the outside in, from `req` to the key and then to the item. Items count
  // from 0, so the second attachment is item 1.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), p + "missing key `req`"},
      {{{"req", "text"}}, p + "key `req`: expected an object, got string"},
      {without("message"), p + "key `req`: missing key `message`"},
      {without("doc"), p + "key `req`: missing key `doc`"},
      {without("model"), p + "key `req`: missing key `model`"},
      {without("effort"), p + "key `req`: missing key `effort`"},
      {without("attachments"), p + "key `req`: missing key `attachments`"},
      {with("message", 5), p + "key `req`: key `message` has the wrong type (number)"},
      {with("doc", nullptr), p + "key `req`: key `doc` has the wrong type (null)"},
      {with("path", 1), p + "key `req`: key `path` has the wrong type (number)"},
      {with("sessionId", json::array()),
       p + "key `req`: key `sessionId` has the wrong type (array)"},
      {with("effort", true), p + "key `req`: key `effort` has the wrong type (boolean)"},
      {with("attachments", "a.md"), p + "key `req`: key `attachments` has the wrong type (string)"},
      {with("attachments", json::array({{{"name", "a"}, {"text", "b"}}, {{"text", "b"}}})),
       p + "key `req`: key `attachments`: item 1: missing key `name`"},
      {with("attachments", json::array({{{"name", "a"}, {"text", 3}}})),
       p + "key `req`: key `attachments`: item 0: key `text` has the wrong type (number)"},
      {with("attachments", json::array({"a.md"})),
       p + "key `req`: key `attachments`: item 0: expected an object, got string"},
  };
  int started = 0;
  // Counts the request and drops the function, so no turn runs even when a request is accepted.
  const ThreadStarter counting = [&](std::function<void()>) { ++started; };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args.dump());
    const Outcome out = invoke(args, counting);
    EXPECT_FALSE(out.is_ok());
    EXPECT_EQ(out.error, error);
  }
  EXPECT_EQ(started, 0);
  EXPECT_TRUE(log.events().empty());

  // Absent optional keys are fine.
  json req = valid_req();
  // Removes the keys altogether, where the base request had them as null. The counter then goes
  // from 0 to 1, which also shows that the zero above was not caused by a starter that is never
  // called.
  req.erase("path");
  req.erase("sessionId");
  EXPECT_TRUE(invoke({{"req", req}}, counting).is_ok());
  EXPECT_EQ(started, 1);
}

TEST_F(ChatCommand, AThreadThatCannotStartIsAnsweredAsAnError) {
  const Outcome out = invoke({{"req", valid_req()}}, [](std::function<void()>) {
    // std::thread reports a failed start with this kind of exception. It has to become an answer
    // of the command instead of passing through it.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_FALSE(out.is_ok());
  EXPECT_EQ(out.error, "failed to spawn thread");
  // The caller learns of the failure from the answer, so no event, not even "done", may follow.
  EXPECT_TRUE(log.events().empty());
}

TEST_F(ChatCommand, AnswersNullAtOnceAndRunsTheTurnOnItsOwnThread) {
  // The fake is found on PATH and holds the turn until the test lets it go.
  const fs::path r = dir.path();
  const fs::path go = r / "go";
  // The script waits until the file `go` exists, so the test can look at the state after the
  // command's answer and before the first event.
  write_file(r / "bin" / "claude",
             "#!/bin/sh\n"
             "while [ ! -e " +
                 sh_quote(go.string()) +
                 " ]; do sleep 0.01; done\n"
                 "printf '%s\\n' '" +
                 text_line("hi") + "' '" + tool_line("Read") + "' '" + result_line("hi", "s-new") +
                 "'\n");
  fs::permissions(r / "bin" / "claude", fs::perms::owner_all);
  // This test goes through the real environment. CLAUDE_BIN is unset so that PATH decides, and the
  // system folders stay in PATH because the script calls `sleep`.
  env.set("CLAUDE_BIN", std::nullopt)
      .set("PATH", (r / "bin").string() + ":/usr/bin:/bin")
      .set("TMPDIR", r.string());

  AppHooks hooks;
  hooks.services = log.services();
  // The command is taken from the full table, so its registration and its default way of starting
  // a thread are tested as well.
  const CommandTable table = build_command_table(hooks);
  const Command* chat = find_command(table, "chat");
  ASSERT_NE(chat, nullptr);
  const Outcome out = run_command(*chat, {{"req", valid_req()}});
  ASSERT_TRUE(out.is_ok()) << out.error;
  // The answer is a JSON null, which is a value; `value` itself must not be empty.
  EXPECT_EQ(*out.value, nullptr);
  EXPECT_TRUE(log.events().empty());  // the child is still waiting

  // Lets the script go on. From here events arrive on another thread, so the test waits for "done"
  // before it reads them.
  write_file(go, "");
  ASSERT_TRUE(log.wait_done(kDeadline));
  const auto events = log.events();
  EXPECT_EQ(events, (std::vector<json>{text_event("hi"), tool_event("Read"),
                                       done_event("s-new", "hi", "# D\n", false)}));
  // The command was called on this thread, so an event recorded under its id would mean the turn
  // ran inside the call.
  for (const auto& id : log.threads()) EXPECT_NE(id, std::this_thread::get_id());
  // Shows that the attachment went below the TMPDIR set above.
  EXPECT_EQ(read_file(r / "tamblet" / "attachments" / "n.md"), "t");
}

TEST_F(ChatCommand, ClaudeAvailableLooksAtTheFileSystemOnly) {
  const fs::path r = dir.path();
  write_file(r / "not-exec", "");
  // Like not-exec, this is written without execute permission, so a true answer rests on existence
  // alone.
  write_file(r / "bin" / "claude", "");
  struct Case {
    std::string name;
    // nullopt removes a variable while "" sets it to nothing, and the cases use both.
    std::optional<std::string> claude_bin, path, home;
    bool want;
  };
  const std::vector<Case> cases = {
      {"a file that cannot be executed", (r / "not-exec").string(), "", "", true},
      {"a CLAUDE_BIN that is missing", (r / "missing").string(), (r / "none").string(), "", false},
      {"found on PATH", std::nullopt, "/nonexistent:" + (r / "bin").string(), "", true},
      {"nothing anywhere", std::nullopt, std::nullopt, r.string(), false},
  };
  const bool system_wide = system_claude_exists();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.want && system_wide) continue;
    // Created inside the loop so that each case's variables are put back before the next one
    // starts.
    ScopedEnv scoped;
    scoped.set("CLAUDE_BIN", c.claude_bin).set("PATH", c.path).set("HOME", c.home);
    const Outcome out = claude_available(json::object());
    ASSERT_TRUE(out.is_ok());
    EXPECT_EQ(*out.value, c.want);
  }
}

}  // namespace
}  // namespace tamblet::chat
