// Version texts: what the update server sent, and how two versions compare.
#include <algorithm>
#include <charconv>

#include "sys/text.h"
#include "update/update.h"

namespace tamblet::update {
namespace {

// A decimal u64 with an optional leading `+`; 0 for anything else, including overflow.
std::uint64_t read_component(std::string_view piece) {
  // One sign at most is removed before the digit check, so `+7` gives 7 while `++7` and `-7` give
  // 0.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // With digits alone left, what can still fail here is a value above 2^64 - 1.
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

}  // namespace

std::string clean_version_text(std::string_view body) {
  const std::u32string text = sys::decode_utf8_lossy(body);
  const std::u32string_view trimmed = sys::trim_white_space(text);
  // Text of nothing but `v` gives npos, which substr would answer with an exception, hence the
  // empty view below.
  const std::size_t vs = trimmed.find_first_not_of(U'v');
  return sys::encode_utf8(vs == std::u32string_view::npos ? std::u32string_view()
                                                          : trimmed.substr(vs));
}

std::vector<std::uint64_t> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // The result holds at least one number: empty text gives {0}, and `1.` gives {1, 0}.
  std::vector<std::uint64_t> parts;
  // Splitting at dots comes first: "0.1.0-rc.1" has four components.
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Without a dash, find gives npos and the whole piece is kept; `0-rc` is read as `0`.
    parts.push_back(read_component(piece.substr(0, piece.find('-'))));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool is_newer(std::string_view latest, std::string_view current) {
  const auto a = parse_version(latest);
  const auto b = parse_version(current);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    // The first difference decides, by number: `1.10` beats `1.9`, while `1.2` and `1.2.0` stay
    // equal and give false.
    std::uint64_t x = i < a.size() ? a[i] : 0;
    std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace tamblet::update
