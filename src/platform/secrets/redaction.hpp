#pragma once
// Masking secrets in messages: the values registered as secrets for the run (a password, an
// access token), and the values of secret-named query parameters (see names.hpp).
//
// Where a registered secret is masked depends on its length:
//
// - A secret of kShortSecretBytes (8) bytes or more is masked wherever its bytes stand, raw or
//   percent-encoded, inside a word or not: a token in a path, in a host name, in a reply quoted
//   back.
// - A shorter one is masked only where it stands whole as a value:
//   - the whole text;
//   - between two quotes ("VALUE", 'VALUE', and so a JSON string; the closing quote also
//     escaped, \" or \'), the opening one not right after a word's letter, digit or "_" and
//     the closing one not right before one (so not the gap between two quoted values);
//   - after "NAME=", up to the end of the value: the end of the text, a blank or a line break,
//     or one of & ; , # " ' ) ] } < > (a form or query parameter, ?password=VALUE&; a field,
//     name=VALUE;);
//   - after "NAME:" or "NAME: ", where NAME holds a letter or ends in a double quote, up to the
//     end of the value as above but for the blank, which does not end it (a header's value runs
//     to the end of its line, and "failed: the reply …" is running text): Name: VALUE,
//     "key": VALUE;
//   - as a URL's user information: https://user:VALUE@host, https://VALUE@host.
//   After "=" and ":" a value begins with no blank and no quote (a quoted one is matched
//   between its quotes). Elsewhere its bytes are left as they are.
//
// Why: a text of one to seven bytes is most likely a word, a number or a piece of one ("e",
// "in", "2024", "pass", "admin"). Masked everywhere, it garbles every message that holds those
// letters, and the masks spell the secret out ("m***mb***r" for "e"): the masking itself shows
// what it hides. In the places above a value stands whole by the text's own structure, so a
// mask there shows only that a value was hidden, and any secret, a separator among them (":",
// "/", "=", a quote, a blank), leaves the rest of the message readable. Eight bytes is where
// machine-made secrets begin: the access token, the client secret, a WordPress application
// password (24 characters), the Basic credential and the editor's session cookies (cookie
// values under eight bytes are not registered at all, see editor/cookies.hpp) are all longer;
// only a person's password (or a mistyped one) can be shorter, and a run of eight bytes or more
// matches the text of a message by chance too rarely to matter.

#include <cstddef>
#include <string>
#include <string_view>

namespace ferry::secrets {

// Secrets shorter than this are masked only where they stand whole as a value (see above).
inline constexpr std::size_t kShortSecretBytes = 8;

// Adds `value` to the secrets that redact() masks, for the rest of the process: wherever it
// appears, or for a value shorter than kShortSecretBytes where it stands whole as a value. An
// empty value is ignored.
void register_secret(std::string_view value);
// Forgets every registered secret (for tests).
void forget_secrets();

// Whether a registered secret stands in `text`, raw or percent-encoded, where redact() masks
// it (the HTTP layer asks it whether a request carries a credential).
bool holds_registered_secret(std::string_view text);

// `text` with every registered secret replaced by "***" where it stands (a short one where it
// stands whole as a value), raw or percent-encoded (in either case of hex digit, a space also
// as "+"), and with the values of secret query parameters (access_token, client_secret, code,
// password and the like) replaced by "***".
std::string redact(std::string_view text);

}  // namespace ferry::secrets
