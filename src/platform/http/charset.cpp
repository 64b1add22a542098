/*
 * Turns reply bytes into UTF-8 text. charset_of pulls the charset parameter out of a Content-Type
 * value, and the two decode functions pass input through as it is when it is declared UTF-8 and
 * already well formed. Any other input goes to convert, which runs iconv and puts U+FFFD in place
 * of each byte iconv rejects. A charset that iconv does not know is read as UTF-8, and if no
 * converter can be opened at all, the bytes come back unchanged.
 */
#include "platform/http/charset.hpp"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace ferry::http {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

// An empty charset means UTF-8. A name that iconv cannot open is retried as UTF-8 to UTF-8, and a
// null Converter means both attempts failed.
Converter open_converter(std::string_view charset) {
  std::string from(charset.empty() ? "UTF-8" : charset);
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return Converter(nullptr);
  return Converter(cd);
}

// Whether `charset` is empty or names UTF-8, so that well-formed input passes unchanged.
bool names_utf8(std::string_view charset) {
  // Compared ignoring ASCII case, so "UTF8" and "utf-8" match; other spellings such as "utf_8"
  // take the iconv route.
  if (charset.empty()) return true;
  std::string lower;
  for (char c : charset) lower += text::ascii_lower(c);
  return lower == "utf-8" || lower == "utf8";
}

// `bytes` from `charset` through iconv, each invalid or truncated sequence as U+FFFD.
std::string convert(std::string_view bytes, std::string_view charset);

}  // namespace

std::string charset_of(std::string_view type) {
  size_t pos = 0;
  while ((pos = type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    while (pos < type.size() && (type[pos] == ' ' || type[pos] == '\t')) ++pos;
    std::string_view rest = type.substr(pos);
    // At least "charset=" (eight bytes) must follow the blanks; a shorter parameter is skipped and
    // the search resumes at the next ';'.
    if (rest.size() < 8) continue;
    bool named = true;
    // For `text/html; Charset="EUC-KR"`, rest is `Charset="EUC-KR"`: the first seven letters
    // match, rest[7] is '=', and the quoted branch returns EUC-KR, up to the closing quote or to
    // the end if there is none.
    for (size_t i = 0; i < 7; ++i) named = named && text::ascii_lower(rest[i]) == "charset"[i];
    size_t eq = 7;
    while (eq < rest.size() && (rest[eq] == ' ' || rest[eq] == '\t')) ++eq;
    if (!named || eq >= rest.size() || rest[eq] != '=') continue;
    rest = rest.substr(eq + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
      char quote = rest.front();
      rest.remove_prefix(1);
      return std::string(rest.substr(0, rest.find(quote)));
    }
    // An unquoted value ends at the next ';', blank or tab; with none of these, npos takes the
    // rest of the string.
    size_t end = rest.find_first_of("; \t");
    return std::string(rest.substr(0, end));
  }
  return {};
}

std::string decode_to_utf8(std::string_view bytes, std::string_view charset) {
  if (names_utf8(charset)) {
    // Well-formed text is copied as it is; the converter takes over from the first byte that
    // is not (or may not be) passed unchanged.
    size_t plain = text::valid_utf8_prefix(bytes);
    // Wholly valid input is copied once and iconv is never opened.
    if (plain == bytes.size()) return std::string(bytes);
    std::string out(bytes.substr(0, plain));
    out += convert(bytes.substr(plain), charset);
    return out;
  }
  return convert(bytes, charset);
}

std::string decode_owned_to_utf8(std::string bytes, std::string_view charset) {
  // When the whole string is valid, the moved-in string is returned as it is; otherwise
  // decode_to_utf8 scans it again from the start.
  if (names_utf8(charset) && text::valid_utf8_prefix(bytes) == bytes.size()) return bytes;
  return decode_to_utf8(std::string_view(bytes), charset);
}

namespace {

std::string convert(std::string_view bytes, std::string_view charset) {
  Converter converter = open_converter(charset);
  if (!converter) return std::string(bytes);
  auto cd = static_cast<iconv_t>(converter.get());
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  char buffer[16384];
  auto* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dest = buffer;
    size_t dest_left = sizeof buffer;
    size_t rc = iconv(cd, &in, &in_left, &dest, &dest_left);
    out.append(buffer, static_cast<size_t>(dest - buffer));
    // Any result other than -1 means iconv consumed all the input.
    if (rc != static_cast<size_t>(-1)) break;
    // The output buffer filled up. Its contents are already appended, so the loop calls iconv
    // again with an empty buffer from where it stopped.
    if (errno == E2BIG) continue;
    // An invalid sequence (EILSEQ) or one cut off at the end (EINVAL): replace one byte.
    out += kReplacement;
    // Only one byte is skipped, so a broken three-byte sequence can yield up to three
    // replacements.
    ++in;
    --in_left;
    // Resets the converter's shift state so that the next call starts clean after the skipped
    // byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace

}  // namespace ferry::http
