/*
 * Resolves links and reads schemes and origins by parsing each address into a libcurl URL handle,
 * which a unique_ptr owns so that every early return frees it; strings libcurl hands back are
 * freed with curl_free. resolve parses the base and then sets the cleaned reference on the same
 * handle, so that libcurl does the relative resolution. scheme_of and origin_of parse once and
 * read parts, while names_scheme looks only at the text. Every failure gives nothing or empty
 * strings, never an exception.
 */
#include "platform/http/url.hpp"

#include <curl/curl.h>

#include <memory>

#include "platform/text/text.hpp"

namespace ferry::http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// What a browser reads of an href: no blanks or controls around, no tabs or line breaks inside.
std::string cleaned(const std::string& reference) {
  // A blank is any byte at or below 0x20, so spaces and all C0 controls are trimmed; only then are
  // inner tabs and line breaks dropped, so "  a\tb\n " becomes "ab".
  std::size_t begin = 0, end = reference.size();
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (begin < end && blank(reference[begin])) ++begin;
  while (end > begin && blank(reference[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (reference[i] != '\t' && reference[i] != '\n' && reference[i] != '\r') out += reference[i];
  }
  return out;
}

std::optional<std::string> full_address(CURLU* handle) {
  char* text = nullptr;
  // A null text is handled as a failure, so the optional holds a value only when libcurl returned
  // a string.
  if (curl_url_get(handle, CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return std::nullopt;
  }
  // The string is copied on the next line, before owned frees it with curl_free.
  std::unique_ptr<char, CurlTextDeleter> owned(text);
  return std::string(text);
}

}  // namespace

std::optional<std::string> resolve(const std::string& base, const std::string& reference) {
  // CURLU_NON_SUPPORT_SCHEME lets schemes libcurl cannot fetch be parsed; CURLU_URLENCODE
  // percent-encodes blanks and non-ASCII bytes as parts are set.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;
  Url handle(curl_url());
  // A base that does not parse gives nothing, whatever the reference is.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::string link = cleaned(reference);
  // A reference of only a fragment (or nothing) keeps the base's path and query, which libcurl
  // would drop.
  if (link.empty() || link.front() == '#') {
    // A null fragment removes the base's own fragment; for "#f" the '#' is skipped and "f" is set.
    const char* fragment = link.empty() ? nullptr : link.c_str() + 1;
    if (curl_url_set(handle.get(), CURLUPART_FRAGMENT, fragment, flags) != CURLUE_OK) {
      return std::nullopt;
    }
    return full_address(handle.get());
  }
  // Setting a URL on a handle that already holds one resolves it against that one.
  if (curl_url_set(handle.get(), CURLUPART_URL, link.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  return full_address(handle.get());
}

std::string scheme_of(const std::string& address) {
  Url handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, address.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {};
  }
  char* text = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &text, 0) != CURLUE_OK || text == nullptr) {
    return {};
  }
  std::unique_ptr<char, CurlTextDeleter> owned(text);
  return text::ascii_lower(text);
}

Origin origin_of(const std::string& address) {
  Origin origin;
  Url handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, address.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return origin;
  }
  // A part that is missing leaves its field empty, so an address without a host gives only the
  // scheme.
  auto part = [&](CURLUPart which, unsigned flags) {
    char* value = nullptr;
    std::string text;
    if (curl_url_get(handle.get(), which, &value, flags) == CURLUE_OK && value != nullptr) {
      text = text::ascii_lower(value);
    }
    curl_free(value);
    return text;
  };
  origin.scheme = part(CURLUPART_SCHEME, 0);
  origin.host = part(CURLUPART_HOST, 0);
  origin.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return origin;
}

bool names_scheme(std::string_view address) {
  size_t end = address.find("://");
  if (end == std::string_view::npos || end == 0) return false;
  if (!text::is_ascii_alpha(address[0])) return false;
  for (char c : address.substr(1, end - 1)) {
    if (!text::is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace ferry::http
