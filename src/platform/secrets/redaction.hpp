#pragma once
// Masking secrets in messages: the values registered as secrets for the run (a password, an
// access token), and the values of secret-named query parameters (see secret_names.hpp).

#include <string>
#include <string_view>

namespace ferry::secrets {

// Adds `value` to the secrets that redact() masks wherever they appear, for the rest of the
// process. An empty value is ignored.
void register_secret(std::string_view value);
// Forgets every registered secret (for tests).
void forget_secrets();

// Whether a registered secret stands anywhere in `text`, raw or percent-encoded.
bool holds_registered_secret(std::string_view text);

// `text` with every registered secret replaced by "***", whether it stands raw or
// percent-encoded (in either case of hex digit, a space also as "+"), and with the values of
// secret query parameters (access_token, client_secret, code, password and the like) replaced
// by "***".
std::string redact(std::string_view text);

}  // namespace ferry::secrets
