// Addresses and form bodies as they go on the wire.

#include <string>

#include "platform/http.hpp"
#include "platform/text.hpp"

namespace ferry::http {
namespace {

// The high nibble comes first, in upper case: 0xE9 is written as "%E9".
void append_escape(std::string& out, unsigned char c) {
  out += '%';
  out += kUpperHexDigits[c >> 4];
  out += kUpperHexDigits[c & 0xF];
}

}  // namespace

std::string requote(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    // Spaces, controls, DEL, every byte above it and the listed characters are escaped; reserved
    // characters such as '/', '?' and '#' pass as they are.
    bool escape =
        c <= 0x20 || c >= 0x7F ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
    if (c == '%') {
      // A '%' followed by two hex digits is kept, so that existing escapes are not encoded twice;
      // a lone one, as in "a%4", becomes "%25".
      escape = !(i + 2 < url.size() && is_hex_digit(url[i + 1]) && is_hex_digit(url[i + 2]));
    }
    if (escape) {
      append_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Pairs are joined by '&' in order. Only unreserved characters are kept and a space becomes '+',
// so the name "a b&c" is written as "a+b%26c".
std::string form_encode(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&name, &value}) {
      for (unsigned char c : *part) {
        if (is_ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
          out += static_cast<char>(c);
        } else if (c == ' ') {
          out += '+';
        } else {
          append_escape(out, c);
        }
      }
      // Comparing addresses, not contents, puts '=' after the name even when the name and the
      // value are equal strings.
      if (part == &name) out += '=';
    }
  }
  return out;
}

}  // namespace ferry::http
