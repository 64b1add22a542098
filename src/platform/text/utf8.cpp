/*
 * Checks, repairs, encodes and shortens UTF-8 byte strings. valid_utf8_prefix walks sequences by
 * their lead byte and stops at the first one that is not whole and well formed.
 * with_ill_formed_replaced uses that prefix to copy the good start at once, then walks the rest
 * itself, putting one U+FFFD for each bad lead byte or cut-short sequence. append_utf8 and clipped
 * stand on their own.
 */
#include "platform/text/utf8.hpp"

namespace ferry::text {

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // tail() is false past the end, so a sequence cut short by the end stops the walk just as a
  // wrong continuation byte does.
  auto tail = [&](std::size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!tail(i + 1)) break;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!tail(i + 1) || !tail(i + 2)) break;
      const unsigned char d = p[i + 1];
      // E0 with a second byte below A0 would be an overlong form; ED above 9F would encode a
      // surrogate.
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) break;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!tail(i + 1) || !tail(i + 2) || !tail(i + 3)) break;
      const unsigned char d = p[i + 1];
      // F0 below 90 is overlong; F4 above 8F would pass U+10FFFF.
      if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) break;
      i += 4;
    } else {
      break;
    }
  }
  return i;
}

std::string with_ill_formed_replaced(std::string_view bytes) {
  const std::size_t valid = valid_utf8_prefix(bytes);
  // Well-formed input needs no second walk.
  if (valid == bytes.size()) return std::string(bytes);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out(bytes.substr(0, valid));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = valid;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The sequence's length and the range of its second byte (the others: 0x80..0xBF).
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    // Past the bytes that belong to it: a byte that cannot continue it is not one of them.
    std::size_t end = i + 1;
    // length stays 0 for C0, C1, F5..FF and stray continuation bytes, so whole is false and end is
    // i + 1: one U+FFFD for that byte alone.
    bool whole = length > 0;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char first = k == 1 ? low : 0x80;
      const unsigned char last = k == 1 ? high : 0xBF;
      // E0 80 gives one U+FFFD for E0, because 80 is below the narrowed low of A0. The 80 is then
      // read afresh as a stray byte and gives a second U+FFFD.
      if (end >= n || p[end] < first || p[end] > last) {
        whole = false;
        break;
      }
      ++end;
    }
    if (whole) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    // end stops at the byte that failed, so that byte is not consumed.
    i = end;
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string clipped(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Backs cut over continuation bytes onto a lead byte. With "ab" and a three-byte character, size
  // 5 and limit 4, cut goes 4, 3, 2, keeping "ab".
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  // The ellipsis is three bytes, so the result can run to limit + 3 bytes.
  return text + "…";
}

}  // namespace ferry::text
