/*
 * Turns UTF-8 bytes into code points and back. One strict step function reads a single sequence
 * and reports either its code point or how many bytes to skip; the lenient decoder and the
 * validity check both walk their input with it, so they agree on what is invalid. The encoder
 * works on its own, and nothing here keeps state between calls.
 */
#include "update/utf8.h"

namespace tamblet::update {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step of decoding at `i`: the code point and the bytes it used, or kInvalid and the
// length of the maximal subpart that could have started a valid sequence (at least 1).
constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Step {
  char32_t code;
  std::size_t length;
};

// Only the second byte has a range that depends on the first; later ones take 80..BF. E2 82 AC
// builds 0x02, 0x82, then 0x20AC, with length 3.
Step decode_one(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1};
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t code;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, code = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, code = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    // 80..BF cannot start a sequence, C0 and C1 could only start overlong ones, and F5 upwards
    // lies beyond U+10FFFF.
    return {kInvalid, 1};
  }
  std::size_t used = 1;
  for (int k = 0; k < need; ++k, ++used) {
    if (i + used >= s.size()) return {kInvalid, used};
    unsigned char b = byte(i + used);
    unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
    // The offending byte is not counted, so the next step reads it as a start: E2 82 41 gives one
    // invalid step of length 2, then `A`.
    if (b < min || b > max) return {kInvalid, used};
    code = (code << 6) | (b & 0x3F);
  }
  return {code, used};
}

}  // namespace

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Step step = decode_one(bytes, i);
    out.push_back(step.code == kInvalid ? kReplacement : step.code);
    i += step.length;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    Step step = decode_one(bytes, i);
    if (step.code == kInvalid) return false;
    i += step.length;
  }
  return true;
}

}  // namespace tamblet::update
