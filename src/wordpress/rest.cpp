/*
 * Builds the parts of requests to a WordPress REST API without any network I/O: addresses of
 * routes below a REST root, the test of where an application password may go, the REST root
 * announced in Link header fields, and the header values for uploads and HTTP Basic
 * authentication. announced_root walks each Link field using link_parameters and names_relation,
 * and returns the first matching target that resolves against the reply's address.
 * basic_authorization joins user and password in a sys::WipedText before passing the pair to
 * base64. The functions keep no mutable state and work only on their arguments.
 */
#include "wordpress/rest.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/http/url.hpp"
#include "platform/sys/owned.hpp"
#include "platform/text/text.hpp"

namespace ferry::wordpress {
namespace {

// Whether `host` is a dotted IPv4 address of 127.0.0.0/8: four decimal parts up to 255.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t at = 0;
  // With `<=`, a trailing dot yields an empty last part, which is refused. So "127.0.0.1." fails,
  // and so does an empty host.
  while (at <= host.size()) {
    std::size_t dot = host.find('.', at);
    std::string_view part = host.substr(at, dot == std::string_view::npos ? host.npos : dot - at);
    // Empty parts (from "..", or a leading or trailing dot) and parts of more than three digits
    // are refused. This keeps value below 1000, so it cannot overflow.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (!text::is_ascii_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  // A fifth part is still read, so "127.0.0.1.1" ends with 5 parts and is refused.
  return parts == 4;
}

// The parameters after a link's target, up to the comma that ends the link (outside quotes):
// (name in lower case, value with its quotes and escapes undone). `at` is left on that comma
// or at the end.
std::vector<std::pair<std::string, std::string>> link_parameters(std::string_view value,
                                                                 std::size_t& at) {
  std::vector<std::pair<std::string, std::string>> parameters;
  // Any character before a ';' is skipped one by one, such as the blanks after a target's '>' or
  // stray text.
  while (at < value.size() && value[at] != ',') {
    if (value[at] != ';') {
      ++at;
      continue;
    }
    ++at;
    while (at < value.size() && text::is_ascii_blank(value[at])) ++at;
    std::string name;
    while (at < value.size() && value[at] != '=' && value[at] != ';' && value[at] != ',' &&
           !text::is_ascii_blank(value[at])) {
      // The name is lowered so that "REL" and "Rel" compare equal to "rel".
      name += text::ascii_lower(value[at++]);
    }
    while (at < value.size() && text::is_ascii_blank(value[at])) ++at;
    std::string parameter;
    if (at < value.size() && value[at] == '=') {
      ++at;
      while (at < value.size() && text::is_ascii_blank(value[at])) ++at;
      // Inside quotes, commas and semicolons are kept, so rel="a, b" is not cut at its comma.
      // Without a closing quote, the value runs to the end of the field.
      if (at < value.size() && value[at] == '"') {
        for (++at; at < value.size() && value[at] != '"'; ++at) {
          // A backslash takes the next character literally. A backslash that is the last character
          // of the field is kept as itself.
          if (value[at] == '\\' && at + 1 < value.size()) ++at;
          parameter += value[at];
        }
        if (at < value.size()) ++at;  // the closing quote
      } else {
        while (at < value.size() && value[at] != ';' && value[at] != ',' &&
               !text::is_ascii_blank(value[at])) {
          parameter += value[at++];
        }
      }
    }
    // A parameter without '=' is kept with an empty value.
    parameters.emplace_back(std::move(name), std::move(parameter));
  }
  return parameters;
}

bool names_relation(std::string_view relations, std::string_view wanted) {
  std::size_t at = 0;
  while (at < relations.size()) {
    while (at < relations.size() && text::is_c_space(relations[at])) ++at;
    std::size_t end = at;
    while (end < relations.size() && !text::is_c_space(relations[end])) ++end;
    if (end > at && text::equals_ignoring_ascii_case(relations.substr(at, end - at), wanted)) {
      return true;
    }
    at = end;
  }
  return false;
}

}  // namespace

std::string route_address(std::string_view root, std::string_view route,
                          const http::Fields& query) {
  const std::string encoded = http::form_encode(query);
  // The fragment is dropped first, so that a '?' inside it is not taken for the query and the
  // route is never appended after a '#'.
  std::string_view fragmentless = root.substr(0, root.find('#'));
  const std::size_t mark = fragmentless.find('?');
  if (mark != std::string_view::npos) {
    // The route in rest_route's value, wherever that parameter stands in the query.
    std::string_view base = fragmentless.substr(0, mark + 1);
    std::string_view parameters = fragmentless.substr(mark + 1);
    std::size_t start = 0;
    // The loop visits each '&'-separated parameter. With `<=`, an empty last parameter after a
    // trailing '&' is still looked at.
    while (start <= parameters.size()) {
      std::size_t end = parameters.find('&', start);
      std::string_view parameter =
          parameters.substr(start, end == parameters.npos ? parameters.npos : end - start);
      if (parameter.starts_with("rest_route=")) {
        std::size_t value_end = end == parameters.npos ? parameters.size() : end;
        std::string address(base);
        address += parameters.substr(0, value_end);
        // Either "/" or its percent-encoding, in either case, counts as the separator. A slash is
        // added only when none is there.
        if (!address.ends_with('/') && !address.ends_with("%2F") && !address.ends_with("%2f")) {
          address += '/';
        }
        address += route;
        // The parameters after rest_route stay after the route, before the encoded query.
        address += parameters.substr(value_end);
        if (!encoded.empty()) address += "&" + encoded;
        return address;
      }
      if (end == parameters.npos) break;
      start = end + 1;
    }
    // A query without rest_route: the route goes in the path, the query stays.
    std::string address(fragmentless.substr(0, mark));
    if (!address.ends_with('/')) address += '/';
    address += route;
    address += "?";
    address += parameters;
    // A root ending in a bare '?' has no parameters, so no '&' is put before the encoded query.
    if (!encoded.empty()) address += (parameters.empty() ? "" : "&") + encoded;
    return address;
  }
  std::string address(fragmentless);
  if (!address.ends_with('/')) address += '/';
  address += route;
  if (!encoded.empty()) address += "?" + encoded;
  return address;
}

bool may_carry_password(const std::string& address) {
  // Text that names no scheme is refused before its origin is read.
  if (!http::names_scheme(address)) return false;
  const http::Origin origin = http::origin_of(address);
  if (origin.host.empty()) return false;
  if (origin.scheme == "https") return true;
  if (origin.scheme != "http") return false;
  // Both the bracketed and the bare forms of the IPv6 loopback host are accepted. IPv4 counts only
  // as four dotted decimal parts, so "127.1" is refused.
  return origin.host == "localhost" || origin.host == "[::1]" || origin.host == "::1" ||
         is_loopback_ipv4(origin.host);
}

std::optional<std::string> announced_root(const http::Headers& headers, const std::string& base) {
  for (const auto& [name, value] : headers) {
    // Header names are compared without case, and every Link field is scanned. The first link that
    // matches and resolves wins.
    if (!text::equals_ignoring_ascii_case(name, "Link")) continue;
    std::size_t at = 0;
    while (at < value.size()) {
      while (at < value.size() && (value[at] == ',' || text::is_c_space(value[at]))) ++at;
      if (at >= value.size()) break;
      std::string target;
      // A link that does not begin with '<' keeps an empty target. Its parameters are still
      // consumed so that scanning resumes at the next comma, and the link is then skipped.
      if (value[at] == '<') {
        std::size_t close = value.find('>', at);
        // An unclosed '<' ends the scan of this field only; the other Link fields are still
        // scanned.
        if (close == std::string::npos) break;
        target = value.substr(at + 1, close - at - 1);
        at = close + 1;
      }
      auto parameters = link_parameters(value, at);
      if (target.empty()) continue;
      for (const auto& [parameter, relations] : parameters) {
        if (parameter == "rel" && names_relation(relations, kApiRelation)) {
          // A target that does not resolve does not end the search: the next parameters and links
          // are still tried.
          if (std::optional<std::string> root = http::resolve(base, target)) return root;
        }
      }
    }
  }
  return std::nullopt;
}

std::string content_disposition(std::string_view name) {
  std::string safe;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 upward are kept, so UTF-8 names pass unchanged. Example: a/b".png becomes
    // a_b_.png, one character out for each byte in.
    bool breaks = byte < 0x20 || byte == 0x7F || c == '"' || c == '\\' || c == ';' || c == '/';
    safe += breaks ? '_' : c;
  }
  // Each byte maps to exactly one character, so safe is empty only when name is empty.
  if (safe.empty()) safe = "file";
  return "attachment; filename=\"" + safe + "\"";
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // This reserves four digits for each started group of three bytes: 5 bytes give (7 / 3) * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, which are then read as four 6-bit digits: "Man" gives "TWFu".
    std::uint32_t n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                      (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                      static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  // One leftover byte gives two digits and "==", and two give three digits and "=": "M" gives
  // "TQ==", "Ma" gives "TWE=". The bytes that are missing count as zero.
  if (std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += left == 2 ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string basic_authorization(std::string_view user, std::string_view password) {
  // The pair is built inside a sys::WipedText. The returned header value is a plain std::string,
  // which holds the pair in base64.
  sys::WipedText pair{std::string(user)};
  pair.text += ':';
  pair.text += password;
  return "Basic " + base64(pair.text);
}

std::string media_type(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"jpe", "image/jpeg"},       {"gif", "image/gif"},        {"webp", "image/webp"},
      {"bmp", "image/bmp"},        {"tif", "image/tiff"},       {"tiff", "image/tiff"},
      {"ico", "image/x-icon"},     {"heic", "image/heic"},      {"avif", "image/avif"},
      {"mp4", "video/mp4"},        {"m4v", "video/mp4"},        {"webm", "video/webm"},
      {"mov", "video/quicktime"},  {"ogv", "video/ogg"},        {"avi", "video/avi"},
      {"wmv", "video/x-ms-wmv"},   {"mpg", "video/mpeg"},       {"mpeg", "video/mpeg"},
      {"3gp", "video/3gpp"},       {"mkv", "video/x-matroska"},
  };
  // The extension is taken after the last dot. "a.tar.PNG" gives image/png, and ".png" gives
  // image/png too. A name without a dot, or one ending in a dot, falls through to
  // application/octet-stream.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& [known, type] : kTypes) {
      if (text::equals_ignoring_ascii_case(extension, known)) return std::string(type);
    }
  }
  return "application/octet-stream";
}

}  // namespace ferry::wordpress
