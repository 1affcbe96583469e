// The little UTF-8 handling the updater needs: server text is decoded leniently, environment
// values are checked strictly.
#pragma once

#include <string>
#include <string_view>

namespace tamblet::update {

// Decodes UTF-8, replacing each maximal invalid subpart by U+FFFD (as WHATWG and most
// language runtimes do).
std::u32string decode_utf8_lossy(std::string_view bytes);

std::string encode_utf8(std::u32string_view text);

bool is_valid_utf8(std::string_view bytes);

}  // namespace tamblet::update
