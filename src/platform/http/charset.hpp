#pragma once
// Turning reply bytes into UTF-8 text.

#include <string>
#include <string_view>

namespace ferry::http {

// The charset parameter of a Content-Type value (`text/html; Charset="EUC-KR"` gives
// "EUC-KR"); empty when it declares none.
std::string charset_of(std::string_view content_type);

// `bytes` decoded from `charset` (UTF-8 when empty or unknown) into UTF-8. Every invalid or
// truncated sequence becomes U+FFFD, so the result is always valid UTF-8.
std::string decode_to_utf8(std::string_view bytes, std::string_view charset);
// The same, taking `bytes` over: well-formed UTF-8 is handed back without a copy.
std::string decode_owned_to_utf8(std::string bytes, std::string_view charset);

}  // namespace ferry::http
