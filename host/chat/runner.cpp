#include "chat/runner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "chat/attachments.h"
#include "chat/child.h"
#include "chat/prompt.h"
#include "sys/fd.h"
#include "sys/process.h"
#include "sys/text.h"

namespace tamblet::chat {

namespace {

namespace fs = std::filesystem;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;  // follows links; type and mode do not matter
}

// Creates `dir` and its parents; the system error's text on failure.
std::optional<std::string> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // 0777 before the umask
  if (ec) return sys::os_error(ec.value());
  return std::nullopt;
}

// The work folder has a fixed name in the shared temporary directory, so another local user
// could create it first, or plant a link there, to read or swap what we write. It must be a
// real folder of our own, closed to everyone else, before anything goes into it.
std::optional<std::string> make_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir.parent_path(), ec))
    if (auto err = make_dirs(dir.parent_path())) return err;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sys::os_error(errno);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return sys::os_error(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return "the work folder " + dir.string() + " is not this user's own folder";
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return sys::os_error(errno);
  return std::nullopt;
}

std::optional<std::string> write_file(const fs::path& path, std::string_view text,
                                      bool follow_links) {
  if (path.native().find('\0') != std::string::npos) return sys::os_error(EINVAL);
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  sys::UniqueFd fd(::open(path.c_str(), flags, 0666));
  if (!fd || !sys::write_all(fd.get(), text)) return sys::os_error(errno);
  if (::close(fd.release()) != 0) return sys::os_error(errno);
  return std::nullopt;
}

// The file's text, or "" when it cannot be read or is not UTF-8.
std::string read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !sys::is_valid_utf8(text)) return {};
  return text;
}

// The folder the child runs in: the document's own folder.
fs::path child_dir(const fs::path& doc_path, const fs::path& work) {
  fs::path parent = doc_path.parent_path();
  if (!parent.empty()) return parent;
  // A bare file name was written in our current directory, so that is its folder.
  return doc_path.has_filename() ? fs::path(".") : work;
}

std::vector<std::string> claude_args(const std::string& prompt, const std::string& model,
                                     const std::string& effort,
                                     const std::optional<std::string>& add_dir,
                                     const std::optional<std::string>& session_id) {
  std::vector<std::string> args = {"-p",
                                   prompt,
                                   "--output-format",
                                   "stream-json",
                                   "--verbose",
                                   "--include-partial-messages",
                                   "--model",
                                   model,
                                   "--effort",
                                   effort,
                                   "--allowedTools",
                                   "Read,Write,Edit,Grep,Glob",
                                   "--permission-mode",
                                   "acceptEdits"};
  if (add_dir) args.insert(args.end(), {"--add-dir", *add_dir});
  if (session_id) args.insert(args.end(), {"--resume", *session_id});
  return args;
}

json session_json(const std::optional<std::string>& id) { return id ? json(*id) : json(nullptr); }

void emit_error(const Services& io, const std::string& message) {
  emit(io, {{"type", "error"}, {"message", message}});
}

// The end of a turn that never ran the child: the page keeps its session and its document.
void end_early(const ChatRequest& req, const Services& io, const std::string& message) {
  emit_error(io, message);
  emit(io, {{"type", "done"},
            {"sessionId", session_json(req.session_id)},
            {"reply", ""},
            {"doc", req.doc},
            {"changed", false}});
}

const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool has_string(const json& obj, const char* key, std::string_view value) {
  const json* v = member(obj, key);
  return v && v->is_string() && v->get_ref<const std::string&>() == value;
}

struct Transcript {
  std::optional<std::string> session_id;
  std::string reply;
};

// One line of the child's output. Anything that is not one of the shapes below is ignored.
void handle_line(std::string_view line, Transcript& t, const Services& io) {
  const json msg = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object()) return;
  if (const json* id = member(msg, "session_id"); id && id->is_string())
    t.session_id = id->get<std::string>();
  if (has_string(msg, "type", "result")) {
    const json* result = member(msg, "result");
    t.reply = result && result->is_string() ? result->get<std::string>() : std::string();
  }
  if (!has_string(msg, "type", "stream_event")) return;
  const json* event = member(msg, "event");
  if (!event) return;
  if (has_string(*event, "type", "content_block_delta")) {
    const json* delta = member(*event, "delta");
    if (!delta || !has_string(*delta, "type", "text_delta")) return;
    if (const json* text = member(*delta, "text"); text && text->is_string())
      emit(io, {{"type", "text"}, {"text", *text}});
  } else if (has_string(*event, "type", "content_block_start")) {
    const json* block = member(*event, "content_block");
    if (!block || !has_string(*block, "type", "tool_use")) return;
    if (const json* name = member(*block, "name"); name && name->is_string())
      emit(io, {{"type", "tool"}, {"name", *name}});
  }
}

void run_turn(const ChatRequest& req, const Services& io, const EnvLookup& env) {
  const fs::path work = work_dir(env);
  if (auto err = make_private_dir(work)) return end_early(req, io, *err);

  // Our own scratch file is never written through a link: the folder sits in a shared
  // temporary directory. The user's own file may well be a link, and is followed.
  const fs::path doc_path = req.path ? fs::path(*req.path) : work / "current.md";
  if (auto err = write_file(doc_path, req.doc, /*follow_links=*/req.path.has_value()))
    return end_early(req, io, "cannot write " + doc_path.string() + ": " + *err);
  const fs::path cwd = child_dir(doc_path, work);

  const fs::path attachments_dir = work / "attachments";
  const std::vector<std::string> attached = write_attachments(attachments_dir, req.attachments);

  const std::string model = normalize_model(req.model);
  const std::string effort = normalize_effort(req.effort);

  const std::optional<std::string> exe = find_claude(env);
  if (!exe)
    return end_early(req, io, "claude CLI not found. Install Claude Code or set CLAUDE_BIN.");

  const std::string prompt =
      build_prompt(doc_path.string(), attachment_note(attached), req.message);
  const auto args = claude_args(
      prompt, model, effort,
      attached.empty() ? std::nullopt : std::optional(attachments_dir.string()), req.session_id);

  auto started = start_child(*exe, args, cwd.string());
  if (auto* err = std::get_if<std::string>(&started))
    return end_early(req, io, "failed to launch claude: " + *err);
  Child& child = std::get<Child>(started);

  Transcript t{req.session_id, {}};
  child.read_lines([&](std::string_view line) { handle_line(line, t, io); });
  const Child::Ending ending = child.finish();

  const std::string doc = read_text_file(doc_path);
  const bool changed = doc != req.doc;
  if (!ending.success && t.reply.empty()) {
    const std::string_view trimmed =
        sys::take_chars(sys::trim_white_space(ending.error_output), kMaxErrorChars);
    emit_error(io, trimmed.empty() ? "claude exited with an error" : std::string(trimmed));
  }
  emit(io, {{"type", "done"},
            {"sessionId", session_json(t.session_id)},
            {"reply", t.reply},
            {"doc", doc},
            {"changed", changed}});
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

fs::path work_dir(const EnvLookup& env) {
  const auto tmp = env("TMPDIR");
  return fs::path(tmp && !tmp->empty() ? *tmp : "/tmp") / "tamblet";
}

std::optional<std::string> find_claude(const EnvLookup& env) {
  std::vector<std::string> candidates;
  if (auto bin = env("CLAUDE_BIN"); bin && sys::is_valid_utf8(*bin)) candidates.push_back(*bin);
  if (auto path = env("PATH")) {
    // Empty and relative entries count too, from our own folder, as a shell takes them.
    for (std::string_view dir : sys::split_search_path(*path))
      candidates.push_back((fs::path(dir) / "claude").string());
  }
  const std::string home = env("HOME").value_or("");
  candidates.push_back(home + "/.local/bin/claude");
  candidates.push_back(home + "/.claude/local/claude");
  candidates.push_back("/opt/homebrew/bin/claude");
  candidates.push_back("/usr/local/bin/claude");
  for (const std::string& c : candidates)
    if (exists(c)) return c;
  return std::nullopt;
}

void emit(const Services& io, const json& payload) {
  if (!io.emit) return;
  try {
    (void)io.emit(kChatEvent, payload);
  } catch (...) {
    // A page that cannot be told is no reason to end the turn.
  }
}

std::string normalize_model(std::string_view model) {
  for (std::string_view known : {"opus", "sonnet", "haiku"})
    if (model == known) return std::string(known);
  return "sonnet";
}

std::string normalize_effort(std::string_view effort) {
  for (std::string_view known : {"low", "medium", "high"})
    if (effort == known) return std::string(known);
  return "high";
}

void run_chat(const ChatRequest& req, const Services& io, const EnvLookup& env) {
  try {
    run_turn(req, io, env);
  } catch (const std::exception& e) {
    // Only running out of memory gets here; the page still waits for its "done".
    end_early(req, io, e.what());
  }
}

}  // namespace tamblet::chat
