/*
 * Turns raw text from the page into a command name and arguments, looks the name up in the table
 * and runs its handler. Each step reports failure as a value: an error string, a null pointer or a
 * failed Outcome. The functions share no state; what the handlers need from the shell is copied
 * into them when the table is built.
 */
#include "commands.h"

#include <algorithm>

#include "chat/chat.h"
#include "files/files.h"
#include "update/update.h"

namespace tamblet {

std::string json_type_name(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    default: return "value";
  }
}

namespace {

// The JSON library recurses on nesting, so a hostile message could exhaust the stack; a
// quick scan outside strings bounds the depth before anything is parsed.
bool nesting_within(std::string_view raw, int limit) {
  // With a limit of 256, the 256th nested bracket passes and the 257th returns false. A backslash
  // inside a string shields the next character, so an escaped quote does not end the string.
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : raw) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      // A stray closer can take the count below zero, but the parser rejects the text at that same
      // closer.
      --depth;
    }
  }
  return true;
}

}  // namespace

std::variant<Invocation, std::string> parse_invocation(std::string_view raw) {
  if (raw.size() > kMaxInvocationBytes) return std::string("command message is too large");
  if (!nesting_within(raw, kMaxNesting)) return std::string("command message is nested too deeply");
  json msg = json::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded()) return std::string("command message is not valid JSON");
  if (!msg.is_object()) return std::string("command message must be a JSON object");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return std::string("command message has no name");
  Invocation inv{cmd->get<std::string>(), json::object()};
  // Absent or null arguments leave the empty object in place, so a successful result holds an
  // object either way.
  if (auto args = msg.find("args"); args != msg.end() && !args->is_null()) {
    if (!args->is_object())
      return "arguments of command `" + inv.cmd + "` must be a JSON object, got " +
             json_type_name(*args);
    inv.args = *args;
  }
  return inv;
}

const Command* find_command(const CommandTable& table, std::string_view name) {
  // The pointer leads into the table itself, so it holds only while the table lives unchanged. The
  // first of duplicate names wins.
  auto it = std::find_if(table.begin(), table.end(), [&](const Command& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

std::string unknown_command_error(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

Outcome run_command(const Command& command, const json& args) {
  // ArgError is also a std::exception, so its catch must stay first. A save_doc call without text
  // answers "invalid args for command `save_doc`: missing key `text`".
  try {
    return command.handler(args);
  } catch (const ArgError& e) {
    return Outcome::fail("invalid args for command `" + command.name + "`: " + e.what());
  } catch (const std::exception& e) {
    return Outcome::fail(e.what());
  }
}

CommandTable build_command_table(const AppHooks& hooks) {
  const Services io = hooks.services;
  return {
      {"chat", RunOn::ui_thread, [io](const json& a) { return chat::chat(a, io); }},
      {"claude_available", RunOn::ui_thread, chat::claude_available},
      {"open_doc", RunOn::worker, [io](const json& a) { return files::open_doc(a, io); }},
      {"save_doc", RunOn::worker, [io](const json& a) { return files::save_doc(a, io); }},
      {"check_and_update", RunOn::ui_thread,
       [io](const json& a) { return update::check_and_update(a, io); }},
      {"start_drag", RunOn::ui_thread,
       [start_drag = hooks.start_drag](const json&) {
         // Calling an empty std::function throws, so an unset hook gets its own error text here.
         if (!start_drag) return Outcome::fail("window drag is not available");
         if (auto err = start_drag()) return Outcome::fail(*err);
         return Outcome::ok();
       }},
  };
}

}  // namespace tamblet
