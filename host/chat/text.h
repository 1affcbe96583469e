// Text helpers for a turn: the child's output and the user's files arrive as bytes, while the
// limits of a turn count characters (Unicode scalar values), never bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamblet::chat {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. NUL is allowed.
bool is_valid_utf8(std::string_view s);

// The first `count` characters of valid UTF-8 text (all of it when it is shorter).
std::string_view take_chars(std::string_view s, std::size_t count);

// The number of characters in valid UTF-8 text.
std::size_t char_count(std::string_view s);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_white_space(std::string_view s);

// Whether Unicode classes the character as alphabetic or numeric (letters and digits of every
// script, including combining vowel signs and numerals such as "²" or "Ⅻ").
bool is_alphanumeric(char32_t c);

// Decodes the character at `pos` and moves `pos` past it. A byte that does not start a valid
// sequence decodes as U+FFFD and is skipped alone, so callers never loop forever.
char32_t next_char(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of a character.
void append_utf8(std::string& out, char32_t c);

// The text of an operating-system error, as "No such file or directory (os error 2)".
std::string os_error(int err);

}  // namespace tamblet::chat
