#include "platform/secrets/names.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/text/text.hpp"

namespace ferry::secrets {

bool is_secret_name(std::string_view name) {
  return std::any_of(
      std::begin(kSecretNames), std::end(kSecretNames),
      [&](std::string_view secret) { return text::equals_ignoring_ascii_case(name, secret); });
}

bool mentions_secret_name(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  return std::any_of(
      std::begin(kSecretNames), std::end(kSecretNames),
      [&](std::string_view secret) { return lower.find(secret) != std::string::npos; });
}

}  // namespace ferry::secrets
