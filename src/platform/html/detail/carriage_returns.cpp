/*
 * Chooses a mark for a page's carriage returns before parsing, writes it into the page, and turns
 * it back into CR in text taken from the tree. mark_carriage_returns uses a form feed when the
 * page names none and swaps every CR for it in place. Otherwise it takes the first unused
 * private-use code point, encodes it as UTF-8 and puts it only at the offsets that
 * content_carriage_returns reports. The returned CrMark is the shared state: append_restored,
 * restored_equals and space_at find the mark by its first byte, then confirm it with a full
 * comparison.
 */
#include "platform/html/detail/carriage_returns.hpp"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/html/detail/content_crs.hpp"
#include "platform/html/detail/scan.hpp"
#include "platform/text/references.hpp"
#include "platform/text/text.hpp"

namespace ferry::html::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;

template <class Fn>
void for_each_numeric_reference(std::string_view s, Fn&& fn) {
  // Searching again from at + 2 skips the "&#" just seen; only what text::numeric_reference
  // accepts reaches fn.
  for (std::size_t at = s.find("&#"); at != npos; at = s.find("&#", at + 2)) {
    if (auto ref = text::numeric_reference(s, at)) fn(ref->value);
  }
}

// Whether the page holds a form feed, as a character or as a numeric character reference.
bool holds_form_feed(std::string_view s) {
  if (s.find('\f') != npos) return true;
  bool found = false;
  // Once set, found stays true, but the callback cannot stop the loop, so every later reference is
  // still read.
  for_each_numeric_reference(s, [&](std::uint32_t value) { found = found || value == 0x0C; });
  return found;
}

// The first private-use code point of the Basic Multilingual Plane, from U+E00D on, that the
// page neither holds nor names by a numeric character reference.
std::optional<std::uint32_t> unused_private_use(std::string_view s) {
  constexpr std::uint32_t first = 0xE000, last = 0xF8FF;
  std::bitset<last - first + 1> used;
  // Valid UTF-8 is assumed: U+E000..U+F8FF are the three-byte sequences led by 0xEE and 0xEF.
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    auto lead = static_cast<unsigned char>(s[i]);
    if (lead != 0xEE && lead != 0xEF) continue;
    // Only the low nibble of the lead byte is kept: 0xEE gives U+E000..U+EFFF, 0xEF gives
    // U+F000..U+FFFF. That is why the range check follows; continuation bytes are not validated.
    std::uint32_t cp = ((lead & 0x0Fu) << 12) |
                       ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                       (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
    if (cp >= first && cp <= last) used.set(cp - first);
  }
  for_each_numeric_reference(s, [&](std::uint32_t value) {
    if (value >= first && value <= last) used.set(value - first);
  });
  for (std::uint32_t k = 0; k <= last - first; ++k) {
    // The search starts at U+E00D (k = 0) and wraps: at k = 0x18F3, (0x0D + k) % 0x1900 is 0,
    // giving U+E000. So U+E000..U+E00C are tried last.
    std::uint32_t cp = first + (0x0D + k) % (last - first + 1);
    if (!used.test(cp - first)) return cp;
  }
  // All 6400 code points in the range are held or named.
  return std::nullopt;
}

std::string with_marks(std::string_view s, const std::vector<std::size_t>& crs,
                       std::string_view code) {
  std::string out;
  // Each offset in crs (ascending, inside s) names one CR byte that is replaced by code, so the
  // output grows by code.size() - 1 per CR.
  out.reserve(s.size() + crs.size() * (code.size() - 1));
  std::size_t from = 0;
  for (std::size_t at : crs) {
    out.append(s, from, at - from);
    out.append(code);
    // Skips the replaced CR byte.
    from = at + 1;
  }
  out.append(s, from);
  return out;
}

}  // namespace

CrMark mark_carriage_returns(std::string& text) {
  CrMark mark;
  if (text.find('\r') == npos) return mark;
  if (!holds_form_feed(text)) {
    // A one-byte swap keeps every offset, so no rebuild is needed.
    std::replace(text.begin(), text.end(), '\r', '\f');
    mark.code[0] = '\f';
    mark.size = 1;
    return mark;
  }
  // Set before a code point is sought, so it stays true even when no mark can be chosen and size
  // remains 0.
  mark.recover_whitespace = true;
  std::optional<std::uint32_t> cp = unused_private_use(text);
  if (!cp) return mark;
  // cp lies in U+E000..U+F8FF, so cp >> 12 is 0xE or 0xF and the lead byte is 0xEE or 0xEF, as
  // unused_private_use expects. For example, U+E00D becomes EE 80 8D.
  mark.code[0] = static_cast<char>(0xE0 | (*cp >> 12));
  mark.code[1] = static_cast<char>(0x80 | ((*cp >> 6) & 0x3F));
  mark.code[2] = static_cast<char>(0x80 | (*cp & 0x3F));
  mark.size = 3;
  // The offsets refer to the unmarked text; with_marks builds a new string from it, so they stay
  // valid.
  std::vector<std::size_t> crs = content_carriage_returns(text);
  if (!crs.empty()) text = with_marks(text, crs, mark.view());
  return mark;
}

void append_restored(std::string& out, std::string_view piece, const CrMark& mark, Escape escape) {
  // Bytes that are not written as themselves: the mark's first byte and, when escaping, & < >.
  struct Table {
    bool stop[256] = {};
  };
  static const Table kEscaped = [] {
    Table t;
    t.stop[static_cast<unsigned char>('&')] = t.stop[static_cast<unsigned char>('<')] =
        t.stop[static_cast<unsigned char>('>')] = true;
    return t;
  }();
  static const Table kPlain;
  if (mark.size == 0 && escape == Escape::none) {
    out.append(piece);
    return;
  }
  const Table& table = escape == Escape::text ? kEscaped : kPlain;
  const bool marked = mark.size > 0;
  const char lead = mark.code[0];
  const std::size_t n = piece.size();
  std::size_t from = 0;
  std::size_t i = 0;
  while (i < n) {
    const char c = piece[i];
    // Plain bytes are only counted; they are copied in one append when a stop byte, a possible
    // mark, or the end is reached.
    if (!table.stop[static_cast<unsigned char>(c)] && !(marked && c == lead)) {
      ++i;
      continue;
    }
    out.append(piece, from, i - from);
    std::size_t length = 1;
    // The lead byte alone is not proof: 0xEE and 0xEF also begin other characters, and compare
    // clamps when the piece ends partway through a mark.
    if (marked && c == lead && piece.compare(i, mark.size, mark.view()) == 0) {
      out += '\r';
      length = mark.size;
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;  // a private-use mark's first byte, starting another character
    }
    i += length;
    from = i;
  }
  out.append(piece, from, n - from);
}

// A mark counts as one character of expected; for example, "a", mark, "b" equals "a\rb". Leftovers
// on either side make the result false.
bool restored_equals(std::string_view piece, std::string_view expected, const CrMark& mark) {
  std::size_t i = 0, j = 0;
  while (i < piece.size() && j < expected.size()) {
    if (mark.size > 0 && piece[i] == mark.code[0] &&
        piece.compare(i, mark.size, mark.view()) == 0) {
      if (expected[j] != '\r') return false;
      i += mark.size;
    } else {
      if (piece[i] != expected[j]) return false;
      ++i;
    }
    ++j;
  }
  return i == piece.size() && j == expected.size();
}

// Requires at < piece.size(); a mark counts as white space because it stands for a CR.
std::size_t space_at(std::string_view piece, std::size_t at, const CrMark& mark) {
  char c = piece[at];
  if (text::is_html_space(c)) return 1;
  if (mark.size > 0 && c == mark.code[0] && piece.compare(at, mark.size, mark.view()) == 0) {
    return mark.size;
  }
  return 0;
}

}  // namespace ferry::html::detail
