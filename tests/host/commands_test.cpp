/*
 * Checks the way from a raw JSON message to a command's answer. parse_invocation yields a variant
 * holding either an Invocation or an error string, find_command picks an entry from the table, and
 * run_command hands the arguments to its handler and returns an Outcome with a value or an error.
 * The argument tests use a handler of their own, so conversion and its messages are tested apart
 * from the real commands; the table tests check the built-in list and the start_drag hook.
 */
#include "commands.h"

#include <gtest/gtest.h>

#include <string>

namespace tamblet {
namespace {

struct Greeting {
  std::string name;
  int times = 0;
};

// Found through the namespace of Greeting when field<Greeting> converts the object under `who`, so
// it has to stay in that namespace. A missing `times` gives 1, not the member's initial 0.
void from_json(const json& j, Greeting& g) {
  g.name = field<std::string>(j, "name");
  g.times = optional_field<int>(j, "times").value_or(1);
}

// A command with one required structured argument, counting how often its handler ran.
struct Recorder {
  int calls = 0;
  // The handler captures this, so the Recorder must outlive the command it returns.
  Command command() {
    return {"greet", RunOn::ui_thread, [this](const json& args) {
              // A bad `who` leaves by exception here, ahead of the count, which is why calls stays
              // 0 for refused arguments.
              auto g = field<Greeting>(args, "who");
              ++calls;
              return Outcome::ok(g.name + " x" + std::to_string(g.times));
            }};
  }
};

TEST(CommandArgs, ConvertsAndCallsHandler) {
  Recorder r;
  auto out = run_command(r.command(), json::parse(R"({"who": {"name": "Ada", "times": 2}})"));
  ASSERT_TRUE(out.is_ok()) << out.error;
  EXPECT_EQ(*out.value, "Ada x2");
  EXPECT_EQ(r.calls, 1);
}

// Each level of nesting puts its key in front of the message: a number under `name` is reported as
// key `who`, then key `name`, then the type found.
TEST(CommandArgs, BadArgumentsNameTheKeyAndSkipTheHandler) {
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({})", "invalid args for command `greet`: missing key `who`"},
      {R"({"who": 3})", "invalid args for command `greet`: key `who`: expected an object, got number"},
      {R"({"who": {}})", "invalid args for command `greet`: key `who`: missing key `name`"},
      {R"({"who": {"name": 7}})",
       "invalid args for command `greet`: key `who`: key `name` has the wrong type (number)"},
      {R"({"who": {"name": "Ada", "times": "two"}})",
       "invalid args for command `greet`: key `who`: key `times` has the wrong type (string)"},
  };
  for (const auto& c : cases) {
    Recorder r;
    auto out = run_command(r.command(), json::parse(c.args));
    EXPECT_FALSE(out.is_ok()) << c.args;
    EXPECT_EQ(out.error, c.error) << c.args;
    EXPECT_EQ(r.calls, 0) << c.args;
  }
}

// A null `times` counts as missing, not as a wrong type, so the default of 1 applies.
TEST(CommandArgs, NullOptionalIsAbsent) {
  Recorder r;
  auto out = run_command(r.command(), json::parse(R"({"who": {"name": "Bo", "times": null}})"));
  ASSERT_TRUE(out.is_ok()) << out.error;
  EXPECT_EQ(*out.value, "Bo x1");
}

TEST(CommandArgs, StrayExceptionBecomesAnError) {
  // The return type is spelled out because a body that only throws would deduce void, which is no
  // Outcome.
  Command boom{"boom", RunOn::ui_thread,
               [](const json&) -> Outcome { throw std::runtime_error("disk on fire"); }};
  auto out = run_command(boom, json::object());
  EXPECT_FALSE(out.is_ok());
  EXPECT_EQ(out.error, "disk on fire");
}

TEST(Invocation, ReadsNameAndArguments) {
  auto parsed = parse_invocation(R"({"cmd": "save_doc", "args": {"text": "# T"}})");
  ASSERT_TRUE(std::holds_alternative<Invocation>(parsed));
  const auto& inv = std::get<Invocation>(parsed);
  EXPECT_EQ(inv.cmd, "save_doc");
  EXPECT_EQ(inv.args, json::parse(R"({"text": "# T"})"));

  // Without `args` the invocation carries an empty object, not null.
  auto bare = parse_invocation(R"({"cmd": "open_doc"})");
  ASSERT_TRUE(std::holds_alternative<Invocation>(bare));
  EXPECT_EQ(std::get<Invocation>(bare).args, json::object());
}

// The cases go from text that does not parse, to a root that is no object, to a missing or
// non-string `cmd`, to `args` of the wrong type; the last kind can quote the command's name.
TEST(Invocation, MalformedMessagesAreAnsweredWithAnError) {
  const struct {
    std::string raw;
    const char* error;
  } cases[] = {
      {"", "command message is not valid JSON"},
      {"{\"cmd\": \"x\", ", "command message is not valid JSON"},
      {"\xff\xfe", "command message is not valid JSON"},
      {"[1, 2]", "command message must be a JSON object"},
      {"\"chat\"", "command message must be a JSON object"},
      {R"({"args": {}})", "command message has no name"},
      {R"({"cmd": 4})", "command message has no name"},
      {R"({"cmd": "chat", "args": [1]})", "arguments of command `chat` must be a JSON object, got array"},
      {R"({"cmd": "chat", "args": "req"})",
       "arguments of command `chat` must be a JSON object, got string"},
      {R"({"cmd": "chat", "args": 12})", "arguments of command `chat` must be a JSON object, got number"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_invocation(c.raw);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.raw;
    EXPECT_EQ(std::get<std::string>(parsed), c.error) << c.raw;
  }
}

TEST(Invocation, VeryLargeMessagesAreRefusedUnparsed) {
  std::string big = R"({"cmd": "save_doc", "args": {"text": ")";
  // The text alone reaches the limit and the wrapping goes past it. The message is otherwise valid
  // JSON, so its size must be the reason for the refusal.
  big.append(kMaxInvocationBytes, 'a');
  big += "\"}}";
  auto parsed = parse_invocation(big);
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_EQ(std::get<std::string>(parsed), "command message is too large");
}

TEST(Invocation, DeeplyNestedArgumentsDoNotCrash) {
  std::string deep = R"({"cmd": "chat", "args": {"req": )";
  // The brackets balance, so this is valid JSON and must be refused for its depth, not as a syntax
  // error.
  deep.append(100000, '[');
  deep.append(100000, ']');
  deep += "}}";
  auto parsed = parse_invocation(deep);
  ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
  EXPECT_EQ(std::get<std::string>(parsed), "command message is nested too deeply");

  // Brackets inside strings are text, not nesting.
  std::string text = R"({"cmd": "save_doc", "args": {"text": ")";
  // None of these is closed, so a depth count that looked inside quotes would refuse the message.
  text.append(100000, '[');
  text += R"("}})";
  EXPECT_TRUE(std::holds_alternative<Invocation>(parse_invocation(text)));
}

TEST(CommandTable, HasTheSixCommandsOnTheirThreads) {
  // Empty hooks are enough, since no handler runs here.
  const auto table = build_command_table({});
  const std::pair<const char*, RunOn> expected[] = {
      {"chat", RunOn::ui_thread},       {"claude_available", RunOn::ui_thread},
      {"open_doc", RunOn::worker},      {"save_doc", RunOn::worker},
      {"check_and_update", RunOn::ui_thread}, {"start_drag", RunOn::ui_thread},
  };
  // The loop compares by position, so the sizes must match first and a reordered table fails as
  // well.
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].first);
    EXPECT_EQ(table[i].run_on, expected[i].second) << table[i].name;
  }
  // An unknown name gives null, and so does one that differs in case only.
  EXPECT_EQ(find_command(table, "rm_rf"), nullptr);
  EXPECT_EQ(find_command(table, "Chat"), nullptr);
  EXPECT_EQ(unknown_command_error("rm_rf"), "command rm_rf not found");
}

TEST(CommandTable, StartDragAnswersNullOrTheShellsError) {
  AppHooks hooks;
  std::optional<std::string> drag_result;
  int drags = 0;
  // Captures by reference, so changing drag_result below alters the next answer of the table
  // already built: an empty optional becomes null, a string becomes the error.
  hooks.start_drag = [&] {
    ++drags;
    return drag_result;
  };
  const auto table = build_command_table(hooks);
  const Command* drag = find_command(table, "start_drag");
  ASSERT_NE(drag, nullptr);

  auto ok = run_command(*drag, json::object());
  ASSERT_TRUE(ok.is_ok());
  EXPECT_TRUE(ok.value->is_null());

  drag_result = "no pointer button is held";
  auto failed = run_command(*drag, json::object());
  EXPECT_FALSE(failed.is_ok());
  EXPECT_EQ(failed.error, "no pointer button is held");
  EXPECT_EQ(drags, 2);
}

}  // namespace
}  // namespace tamblet
