#pragma once
// The cookies of the blog's editor session: read from a Cookie header value a user pastes, or
// chosen among a signed-in browser's cookies, and written back as the one Cookie header the
// session sends. Cookie values are secrets: none is ever quoted in a message.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/devtools.hpp"

namespace ferry::editor {

struct Cookie {
  std::string name, value;
};

// The longest Cookie header value taken, in bytes.
inline constexpr std::size_t kMaxCookieHeaderBytes = 16 * 1024;

// Reads a Cookie header value, "name=value; name=value" (as a browser's developer tools show
// it), or the whole header line, "Cookie: name=value; name=value" (the field's name in any
// case): blanks around each pair dropped, empty pairs skipped. Fails (kind usage), naming the
// pair by its place and never quoting a value, when a pair has no "=" or an empty or invalid
// name, when a byte could not stand in a header (a control character), when it is longer than
// kMaxCookieHeaderBytes, or when it holds no pair at all.
std::vector<Cookie> read_cookie_header(std::string_view text);

// "name=value; name=value", in order.
std::string cookie_header(const std::vector<Cookie>& cookies);

// The value of the first cookie named `name`, if any.
std::optional<std::string> cookie_value(const std::vector<Cookie>& cookies, std::string_view name);

// The cookies a browser sends along with a request for `site` + "/manage": a host-only cookie
// of the site's host, or a domain cookie of that host or of a domain above it (".tistory.com"
// for "https://myblog.tistory.com"), whose path covers /manage; cookies with longer paths
// first, as a browser orders them. The cookies of other hosts (the sign-in service's, other
// blogs', analytics') stay behind.
std::vector<Cookie> cookies_for_site(const std::vector<sys::BrowserCookie>& cookies,
                                     const std::string& site);

// Registers the session's cookie values as secrets to mask in every message: each value of 8
// bytes or more (shorter ones are flags such as "Y" or "1", which would mask ordinary text),
// and the whole header.
void register_cookie_secrets(const std::vector<Cookie>& cookies);

}  // namespace ferry::editor
