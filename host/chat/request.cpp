/*
 * Converts the page's JSON into a ChatRequest, checking each attachment on its own; the first bad
 * key ends the conversion with an ArgError.
 */
#include "chat/request.h"

namespace tamblet::chat {

void from_json(const json& j, Attachment& a) {
  a.name = field<std::string>(j, "name");
  a.text = field<std::string>(j, "text");
}

void from_json(const json& j, ChatRequest& r) {
  r.message = field<std::string>(j, "message");
  r.doc = field<std::string>(j, "doc");
  r.path = optional_field<std::string>(j, "path");
  r.model = field<std::string>(j, "model");
  r.effort = field<std::string>(j, "effort");
  r.session_id = optional_field<std::string>(j, "sessionId");
  const auto items = field<json>(j, "attachments");
  // Checked before indexing by number below; an empty array passes and gives no attachments.
  if (!items.is_array())
    throw ArgError("key `attachments` has the wrong type (" + json_type_name(items) + ")");
  r.attachments.clear();
  r.attachments.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Say which attachment is wrong; the page may send several with the same name.
    try {
      r.attachments.push_back(items[i].get<Attachment>());
    } catch (const ArgError& e) {
      // Positions count from zero: if the second attachment lacks `text`, the message starts with
      // "key `attachments`: item 1: " and the inner error follows.
      throw ArgError("key `attachments`: item " + std::to_string(i) + ": " + e.what());
    }
  }
}

}  // namespace tamblet::chat
