/*
 * Builds the version text from libcurl's run-time report and from two strings fixed at compile
 * time, each "unknown" when the build defines none.
 */
#include "platform/sys/library_versions.hpp"

#include <curl/curl.h>

#ifndef FERRY_GUMBO_VERSION
#define FERRY_GUMBO_VERSION "unknown"
#endif
#ifndef FERRY_RE2_VERSION
#define FERRY_RE2_VERSION "unknown"
#endif

namespace ferry::sys {

std::string library_versions() {
  std::string text = "libcurl ";
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  // Both the report and its version string are checked before use; a missing TLS version is shown
  // as "none".
  if (curl != nullptr && curl->version != nullptr) {
    text += curl->version;
    text += " (TLS: ";
    text += curl->ssl_version != nullptr ? curl->ssl_version : "none";
    text += ")";
  } else {
    text += "(version unknown)";
  }
  text += "\ngumbo " FERRY_GUMBO_VERSION " (the version ferry was built with)";
  text += "\nRE2 " FERRY_RE2_VERSION " (the version ferry was built with)";
  return text;
}

}  // namespace ferry::sys
