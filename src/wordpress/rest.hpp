#pragma once
// The pieces of a request to a WordPress site's REST API: the addresses of its routes, where an
// application password may go, the announcement of the API in a Link header, and the header
// values of an upload and of HTTP Basic authentication. No network here.

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace ferry::wordpress {

// The link relation by which WordPress announces its REST API's root.
inline constexpr std::string_view kApiRelation = "https://api.w.org/";

// The address of `route` ("wp/v2/posts", no leading slash) below the REST root `root`, with
// `query` (form-encoded). A root of pretty permalinks ("https://site/wp-json/") takes the route
// as a path: "https://site/wp-json/wp/v2/posts?slug=a"; a root that names the route in its
// query ("https://site/index.php?rest_route=/") takes it in that parameter's value:
// "https://site/index.php?rest_route=/wp/v2/posts&slug=a".
std::string route_address(std::string_view root, std::string_view route,
                          const http::Fields& query = {});

// Whether an application password may be sent to `address`: over https, or over plain http to
// this machine (a host of 127.0.0.0/8, ::1 or "localhost"). Nothing else, and nothing that
// cannot be read as an address.
bool may_carry_password(const std::string& address);

// The REST root that the Link header fields among `headers` announce (a link whose "rel" holds
// kApiRelation), resolved against `base` (the address the reply came from); nothing when none
// does. Several links may stand in one field, separated by commas, or in several fields.
std::optional<std::string> announced_root(const http::Headers& headers, const std::string& base);

// The Content-Disposition of an upload of a file named `name`: `attachment; filename="NAME"`
// with NAME as UTF-8 in quotes (WordPress reads no filename*=), each character that would end
// or break the value there (a quote, a backslash, a semicolon, a slash, a control character)
// replaced by "_"; "file" for a name that is empty.
std::string content_disposition(std::string_view name);

// The media type of a file named `name`, by its extension (ASCII case ignored): the images and
// videos WordPress takes (image/png, image/jpeg, image/gif, image/webp, image/bmp, video/mp4,
// video/webm, video/quicktime, …); application/octet-stream for any other name.
std::string media_type(std::string_view name);

// `bytes` in base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

// The value of an Authorization header field for HTTP Basic: "Basic " + base64(user:password).
std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace ferry::wordpress
