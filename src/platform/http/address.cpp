// Addresses and form bodies as they go on the wire.

#include <array>
#include <cstring>
#include <string>

#include "platform/http/http.hpp"
#include "platform/text/text.hpp"

namespace ferry::http {
namespace {

void append_escape(std::string& out, unsigned char c) {
  out += '%';
  text::append_hex_byte(out, c);
}

}  // namespace

std::string requote(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    bool escape =
        c <= 0x20 || c >= 0x7F ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
    if (c == '%') {
      escape =
          !(i + 2 < url.size() && text::is_hex_digit(url[i + 1]) && text::is_hex_digit(url[i + 2]));
    }
    if (escape) {
      append_escape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string form_encode(const Fields& fields) {
  // Each byte's form: as it is, "+" for a space, an escape for any other; padded to four bytes
  // so that each is copied whole, and its length.
  struct Encoded {
    std::array<char, 4> bytes;
    std::size_t size;
  };
  static constexpr auto kEncoded = [] {
    std::array<Encoded, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) {
      const char ch = static_cast<char>(c);
      if (text::is_ascii_alnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
        table[c] = {{ch, 0, 0, 0}, 1};
      } else if (ch == ' ') {
        table[c] = {{'+', 0, 0, 0}, 1};
      } else {
        table[c] = {{'%', text::kUpperHexDigits[c >> 4], text::kUpperHexDigits[c & 0xF], 0}, 3};
      }
    }
    return table;
  }();
  // The length first (a post's body may be megabytes, each escape three bytes), then the
  // bytes written in place, with room for the last one's padding.
  std::size_t size = 0;
  for (const auto& [name, value] : fields) {
    size += 2;  // "=" and "&"
    for (const std::string* part : {&name, &value}) {
      for (char c : *part) size += kEncoded[static_cast<unsigned char>(c)].size;
    }
  }
  std::string out(size + 3, '\0');
  char* w = out.data();
  bool first_field = true;
  for (const auto& [name, value] : fields) {
    if (!first_field) *w++ = '&';
    first_field = false;
    for (const std::string* part : {&name, &value}) {
      for (char c : *part) {
        const Encoded& e = kEncoded[static_cast<unsigned char>(c)];
        std::memcpy(w, e.bytes.data(), 4);
        w += e.size;
      }
      if (part == &name) *w++ = '=';
    }
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

}  // namespace ferry::http
