#pragma once
// Web addresses: resolving a link against the page it was found on, and reading an address's
// scheme and origin.

#include <optional>
#include <string>
#include <string_view>

namespace ferry::http {

// `reference` (a link's href, character references already decoded) resolved against the
// absolute address `base` as a browser resolves it, by RFC 3986: an absolute address stays as
// it is, "//host/p" takes the base's scheme, "/path" the base's origin, "relative/9" the base's
// folder, "?q" replaces the base's query, "#f" and "" keep the whole base (its own fragment
// dropped); dot segments are removed, blanks and non-ASCII bytes percent-encoded. Leading and
// trailing blanks and control characters are dropped and tabs and line breaks inside removed,
// as a browser does. Nothing when it cannot be read as an address (e.g. "javascript:x" or
// "mailto:x", which have no host).
std::optional<std::string> resolve(const std::string& base, const std::string& reference);

// The scheme of an absolute address in lower case ("https"); empty when it has none.
std::string scheme_of(const std::string& address);

// The scheme, host and port of an address, lower-cased, the port made explicit; the scheme
// alone when there is no host; all empty when the address cannot be read.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};
Origin origin_of(const std::string& address);

// True when `address` begins with a scheme followed by "://". libcurl would otherwise complete
// a relative address ("x.png", "host:8080/x.png") with "http://" and request it.
bool names_scheme(std::string_view address);

}  // namespace ferry::http
