#include "chat/prompt.h"

namespace tamblet::chat {

namespace {

// The three "{}" marks take, in order, the document's path, the attachment note and the user's
// message. The space before the comma after the path is meant: it keeps the path apart from
// the punctuation for a reader that takes the path up to the next space.
constexpr std::string_view kTemplate =
    R"PROMPT(The user is working on a Tamblet diagram. The current document is at {} , in the Tamblet markdown format (full spec: the tamblet-md skill, if available).

Format cheat-sheet (syntax is exact; broken syntax is silently dropped on import):
- Sections: "## Bucket: Name", "## Capability: Name", "## Block: Name". Names are PascalCase single words ("## Package:" is a legacy alias).
- Node keys, one per line: "bucket: BucketName" (blocks and capabilities; required; "package:" is a legacy alias), "extends: ParentBlock", "implements: CapA, CapB", "position: x, y", "description: ...".
- Block props: a "props:" line followed by list items "- name: type". Each item MUST start with "- ". Types: string, number, bool, array, map, and parenthesized forms struct(X), array(X), map(X) where X is a Block name or a Capability name (exact, creates a reference; if a Block and a Capability share the name the Block wins) or a native type (string, number, bool; array/map only).
- Capability methods: a "methods:" line followed by "- signature(arg: Type): Return" items.
- Flows (execution views, after all node sections): "## Flow: Name" with optional "color:" and "description:" keys, then a "steps:" line followed by "- id < from @ Block [Cap.method, Cap]: action" items. "< from" and the bracketed calls are optional; root steps have no "< from". A "> text" line right after a step is that step's note.
- Step ids are readable tokens (1, 2a, 3b...) but the app re-derives them on export; bracketed calls may only name capabilities the step's Block implements (Cap alone or Cap.method for a specific method).

Rules:
- The app rewrites the document before every message, so read it fresh instead of trusting memory of past turns.
- If the request involves changing the diagram, edit that file directly. Keep existing position: lines unless asked to move nodes; new nodes may omit position. When you do set positions, favor a WIDE layout over a tall one — screens are wider than they are tall, so spread nodes horizontally (dependencies left→right) instead of stacking them vertically.
- If it is a question or discussion, just answer. Do not touch the file.{}
- Reply in the user's language. Be concise: the reply is shown in a small chat panel.

User message:
{})PROMPT";

}  // namespace

std::string attachment_note(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::string note = "\n- The user attached file(s) for this message: ";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) note += ", ";
    note += paths[i];
  }
  note += ". Read them when relevant; they are inputs (e.g. a design doc), not the diagram itself.";
  return note;
}

std::string build_prompt(std::string_view doc_path, std::string_view note,
                         std::string_view message) {
  const std::string_view values[] = {doc_path, note, message};
  std::string out;
  out.reserve(kTemplate.size() + doc_path.size() + note.size() + message.size());
  // Only the template is searched for marks; the values go in as they are, so braces in a
  // path or a message stay literal.
  std::string_view rest = kTemplate;
  for (std::string_view value : values) {
    const std::size_t mark = rest.find("{}");
    out.append(rest.substr(0, mark));
    out.append(value);
    rest.remove_prefix(mark + 2);
  }
  out.append(rest);
  return out;
}

}  // namespace tamblet::chat
