#pragma once
// The one list of names whose values are secrets: query and form parameters that the HTTP
// layer masks in every message, and command-line options whose values a usage error masks.

#include <string_view>

namespace ferry::secrets {

// Lower case. Every entry holds "pass", "secret", "token" or "code", so that a name which
// merely mentions one of them (see mentions_secret_name) is caught as well.
inline constexpr std::string_view kSecretNames[] = {
    "access_token", "client_secret", "code",  "password",      "passwd", "userpassword",
    "secret",       "secret_key",    "token", "refresh_token", "pass"};

// Whether `name` is one of the secret names, in any case of its ASCII letters: a query or form
// parameter ("access_token", "userPassword").
bool is_secret_name(std::string_view name);

// Whether `text` holds one of the secret names anywhere, in any case: an option such as
// "--password", "--client-secret" or "--auth-code".
bool mentions_secret_name(std::string_view text);

}  // namespace ferry::secrets
