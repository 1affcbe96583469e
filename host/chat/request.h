// What the page sends with every chat message, converted from the `req` argument of `chat`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands.h"

namespace tamblet::chat {

struct Attachment {
  std::string name;  // as the user chose it; only its last path component is used
  std::string text;
};

struct ChatRequest {
  std::string message;
  std::string doc;                  // the whole document, Markdown
  std::optional<std::string> path;  // the open document's file; none means a scratch file
  std::string model;
  std::string effort;
  std::optional<std::string> session_id;  // the assistant session to resume
  std::vector<Attachment> attachments;
};

// Conversions from JSON; they throw ArgError naming the missing or mistyped key.
void from_json(const json& j, Attachment& a);
void from_json(const json& j, ChatRequest& r);

}  // namespace tamblet::chat
