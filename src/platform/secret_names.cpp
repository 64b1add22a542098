/*
 * Checks names against kSecretNames: is_secret_name requires the whole name to match one of them,
 * ignoring ASCII case, while mentions_secret_name asks whether any listed name appears anywhere in
 * the lower-cased text.
 */
#include "platform/secret_names.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/text.hpp"

namespace ferry {

bool is_secret_name(std::string_view name) {
  return std::any_of(
      std::begin(kSecretNames), std::end(kSecretNames),
      [&](std::string_view secret) { return equals_ignoring_ascii_case(name, secret); });
}

bool mentions_secret_name(std::string_view text) {
  const std::string lower = ascii_lower(text);
  return std::any_of(
      std::begin(kSecretNames), std::end(kSecretNames),
      [&](std::string_view secret) { return lower.find(secret) != std::string::npos; });
}

}  // namespace ferry
