// What product code may ask of the desktop: events to the page, message boxes and file
// dialogs. The shell fills these in; tests pass recording fakes. Every function here may be
// called from any thread; the blocking ones wait while the UI thread shows the dialog.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tamblet {

using json = nlohmann::json;

enum class MessageKind { info, warning, error };

struct MessageBoxRequest {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  std::vector<std::string> buttons;  // one or two labels; empty means a single "OK"
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogRequest {
  bool save = false;
  std::vector<FileFilter> filters;
  std::string suggested_name;  // save dialogs only
};

// The dialog's answer: a chosen local path, nothing (cancelled), or an error text when the
// choice could not be turned into a local path.
struct FileDialogResult {
  std::optional<std::string> path;
  std::optional<std::string> error;
};

// Sends one event to every page listener. Returns an error text when it could not be sent.
using EmitFn = std::function<std::optional<std::string>(const std::string& event,
                                                        const json& payload)>;
// Shows a box and waits; the index of the pressed button, or -1 when it was closed.
using MessageBoxFn = std::function<int(const MessageBoxRequest&)>;
using FileDialogFn = std::function<FileDialogResult(const FileDialogRequest&)>;

struct Services {
  EmitFn emit;
  MessageBoxFn message_box;
  FileDialogFn file_dialog;
};

}  // namespace tamblet
