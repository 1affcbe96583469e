// The command surface the page reaches through the bridge: a named command with a JSON object
// of arguments, answered with a JSON result or an error string.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services.h"

namespace tamblet {

// A command's answer: a JSON result, or an error text for the page.
struct Outcome {
  std::optional<json> value;
  std::string error;

  static Outcome ok(json v = nullptr) { return {std::move(v), {}}; }
  static Outcome fail(std::string e) { return {std::nullopt, std::move(e)}; }
  bool is_ok() const { return value.has_value(); }
};

// Thrown while converting arguments; the text names the offending key.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The JSON type name used in conversion errors ("string", "number", "object", ...).
std::string json_type_name(const json& j);

namespace detail {
template <class T>
T convert(const json& j, std::string_view key) {
  try {
    return j.get<T>();
  } catch (const ArgError& e) {
    throw ArgError("key `" + std::string(key) + "`: " + e.what());
  } catch (const json::exception&) {
    throw ArgError("key `" + std::string(key) + "` has the wrong type (" + json_type_name(j) +
                   ")");
  }
}
}  // namespace detail

// A required key of a JSON object, converted to T. Throws ArgError naming the key.
template <class T>
T field(const json& obj, std::string_view key) {
  if (!obj.is_object()) throw ArgError("expected an object, got " + json_type_name(obj));
  auto it = obj.find(key);
  if (it == obj.end()) throw ArgError("missing key `" + std::string(key) + "`");
  return detail::convert<T>(*it, key);
}

// An optional key: absent or null gives nothing; any other value must convert to T.
template <class T>
std::optional<T> optional_field(const json& obj, std::string_view key) {
  if (!obj.is_object()) throw ArgError("expected an object, got " + json_type_name(obj));
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return detail::convert<T>(*it, key);
}

enum class RunOn { ui_thread, worker };

struct Command {
  std::string name;
  RunOn run_on = RunOn::ui_thread;
  // Gets the arguments object; throws ArgError on a bad argument (handled by run_command).
  std::function<Outcome(const json& args)> handler;
};

using CommandTable = std::vector<Command>;

// One message from the page: {"cmd": name, "args": {...}}.
struct Invocation {
  std::string cmd;
  json args;
};

// Arguments larger than this are refused before parsing.
inline constexpr std::size_t kMaxInvocationBytes = 64u << 20;
// Arrays and objects nested deeper than this are refused before parsing.
inline constexpr int kMaxNesting = 256;

// Reads a raw bridge message, or says what is wrong with it.
std::variant<Invocation, std::string> parse_invocation(std::string_view raw);

const Command* find_command(const CommandTable& table, std::string_view name);

// The shell's own answer to a name nobody registered.
std::string unknown_command_error(std::string_view name);

// Runs a handler, turning argument errors and stray exceptions into error answers.
Outcome run_command(const Command& command, const json& args);

// The placeholder answer of commands whose work comes later.
inline constexpr const char* kNotImplemented = "not implemented yet";

// What the command table needs from the shell.
struct AppHooks {
  Services services;
  // Begins a window move-drag from the last pointer press; an error text on failure.
  std::function<std::optional<std::string>()> start_drag;
};

// The program's six commands, in the order the page learns them.
CommandTable build_command_table(const AppHooks& hooks);

}  // namespace tamblet
