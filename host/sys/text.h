// Text helpers shared by the host's modules: a child's output, the user's files and the update
// server's answers arrive as bytes, while limits and comparisons count characters (Unicode
// scalar values), never bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamblet::sys {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. NUL is allowed.
bool is_valid_utf8(std::string_view s);

// How much of a sequence that is not valid UTF-8 one step of decoding passes over. Either way
// the step reads as U+FFFD and moves at least one byte, so callers never loop forever.
enum class InvalidSkip {
  one_byte,         // each byte of it is a character of its own
  maximal_subpart,  // its longest start of a valid sequence is one character, as WHATWG does
};

// Decodes the character at `pos` and moves `pos` past it.
char32_t next_char(std::string_view s, std::size_t& pos, InvalidSkip skip);

// Decodes UTF-8, replacing each maximal invalid subpart by U+FFFD (as WHATWG and most
// language runtimes do).
std::u32string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a character.
void append_utf8(std::string& out, char32_t c);

std::string encode_utf8(std::u32string_view text);

// The first `count` characters of valid UTF-8 text (all of it when it is shorter).
std::string_view take_chars(std::string_view s, std::size_t count);

// The number of characters in valid UTF-8 text.
std::size_t char_count(std::string_view s);

// Whether the character has the Unicode White_Space property, the set a "trim" removes.
bool is_white_space(char32_t c);

// Removes leading and trailing White_Space characters. In bytes, a sequence that is not valid
// UTF-8 counts as text and stays.
std::string_view trim_white_space(std::string_view s);
std::u32string_view trim_white_space(std::u32string_view s);

// Whether Unicode classes the character as alphabetic or numeric (letters and digits of every
// script, including combining vowel signs and numerals such as "²" or "Ⅻ").
bool is_alphanumeric(char32_t c);

// The text of an operating-system error, as "No such file or directory (os error 2)".
std::string os_error(int err);

}  // namespace tamblet::sys
