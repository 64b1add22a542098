#include "platform/secrets/redaction.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/secrets/names.hpp"
#include "platform/sys/owned.hpp"
#include "platform/text/text.hpp"

namespace ferry::secrets {
namespace {

// The secret values every message masks. They are wiped when the process ends.
struct SecretRegistry {
  std::mutex mutex;
  std::vector<std::string> values;  // longest first, so that a secret inside another goes whole
  ~SecretRegistry() {
    for (std::string& value : values) sys::wipe(value);
  }
};

SecretRegistry& secret_registry() {
  static SecretRegistry registry;
  return registry;
}

// The end of the text from `text[at]` that spells `secret`, each of its bytes raw or as a
// percent escape (hex digits in either case), a space also as "+", and that `accept` takes;
// npos when there is none. A raw "%" and an escape both begin with "%": the matcher tries one,
// then the other.
template <typename Accept>
size_t encoded_match(std::string_view text, size_t at, std::string_view secret,
                     const Accept& accept) {
  if (secret.empty()) return accept(at) ? at : std::string_view::npos;
  char wanted = secret.front();
  std::string_view rest = secret.substr(1);
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == wanted || (wanted == ' ' && text[at] == '+')) {
    size_t end = encoded_match(text, at + 1, rest, accept);
    if (end != std::string_view::npos) return end;
  }
  if (text[at] == '%' && at + 2 < text.size()) {
    int high = text::hex_digit_value(text[at + 1]), low = text::hex_digit_value(text[at + 2]);
    if (high >= 0 && low >= 0 && static_cast<char>(high * 16 + low) == wanted) {
      return encoded_match(text, at + 3, rest, accept);
    }
  }
  return std::string_view::npos;
}

// A byte of a word: an ASCII letter or digit, "_", or a byte of a UTF-8 character beyond ASCII.
bool is_word_byte(char c) {
  return text::is_ascii_alnum(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether `c` may end a name before "=": a parameter's, a field's ("a.b=", "list[]=").
bool is_name_byte(char c) {
  return text::is_ascii_alnum(c) || c == '_' || c == '-' || c == '.' || c == ']';
}

// Whether `c` ends a value that follows "NAME=" (`blank_ends`) or "NAME:": a line break, one of
// & ; , # " ' ) ] } < >, and after "=" a blank too.
bool ends_value(char c, bool blank_ends) {
  if (c == '\r' || c == '\n') return true;
  if (text::is_c_space(c)) return blank_ends;
  return std::string_view("&;,#\"')]}<>").find(c) != std::string_view::npos;
}

// Whether the ":" at `text[colon]` follows a name: a run of letters, digits, "-" and "_" that
// holds a letter (a header's, a field's; "12:30" names nothing), or a closing double quote
// (a JSON key's).
bool follows_name(std::string_view text, size_t colon) {
  if (colon > 0 && text[colon - 1] == '"') return true;
  bool letter = false;
  for (size_t i = colon; i > 0; --i) {
    const char c = text[i - 1];
    if (!text::is_ascii_alnum(c) && c != '-' && c != '_') break;
    letter = letter || text::is_ascii_alpha(c);
  }
  return letter;
}

// Whether `text[begin, end)` stands whole as a value, in one of the places redaction.hpp names.
bool stands_as_value(std::string_view text, size_t begin, size_t end) {
  if (begin == 0) return end == text.size();
  const char before = text[begin - 1];
  const char after = end < text.size() ? text[end] : '\0';
  if (before == '"' || before == '\'') {
    // Between two quotes, the opening one after no word, the closing one (or \" \') before
    // none: not the gap between two quoted values.
    size_t past = 0;
    if (after == before) {
      past = end + 1;
    } else if (after == '\\' && end + 1 < text.size() && text[end + 1] == before) {
      past = end + 2;
    } else {
      return false;
    }
    return (begin < 2 || !is_word_byte(text[begin - 2])) &&
           (past == text.size() || !is_word_byte(text[past]));
  }
  // After "=", ":" or ": ", a value does not begin with a blank (the separator's) or a quote (a
  // quoted value's, matched between its quotes).
  const char first = text[begin];
  if (text::is_c_space(first) || first == '"' || first == '\'') return false;
  const bool at_end = end == text.size();
  switch (before) {
    case '=':
      return begin >= 2 && is_name_byte(text[begin - 2]) && (at_end || ends_value(after, true));
    case ':':
      return after == '@' ||
             (follows_name(text, begin - 1) && (at_end || ends_value(after, false)));
    case ' ':
      return begin >= 2 && text[begin - 2] == ':' && follows_name(text, begin - 2) &&
             (at_end || ends_value(after, false));
    case '/':
      return begin >= 2 && text[begin - 2] == '/' && after == '@';
    default:
      return false;
  }
}

// Where the first registered secret in `text` at or after `from` begins, and its end; npos
// when there is none. A short secret counts only where it stands whole as a value. The caller
// holds the registry's lock.
std::pair<size_t, size_t> find_secret(const SecretRegistry& registry, std::string_view text,
                                      size_t from) {
  if (registry.values.empty()) return {std::string_view::npos, std::string_view::npos};
  // The bytes a match can begin with: a secret's first byte raw, "+" for a space, "%" for an
  // escape. Other positions are passed over without trying each secret.
  std::array<bool, 256> first{};
  first[static_cast<unsigned char>('%')] = true;
  for (const std::string& secret : registry.values) {
    first[static_cast<unsigned char>(secret.front())] = true;
    if (secret.front() == ' ') first[static_cast<unsigned char>('+')] = true;
  }
  for (size_t i = from; i < text.size(); ++i) {
    if (!first[static_cast<unsigned char>(text[i])]) continue;
    for (const std::string& secret : registry.values) {
      const bool anywhere = secret.size() >= kShortSecretBytes;
      const size_t end = encoded_match(
          text, i, secret, [&](size_t at) { return anywhere || stands_as_value(text, i, at); });
      if (end != std::string_view::npos) return {i, end};
    }
  }
  return {std::string_view::npos, std::string_view::npos};
}

// `text` with every registered secret replaced by "***".
std::string mask_secrets(std::string_view text) {
  SecretRegistry& registry = secret_registry();
  std::lock_guard lock(registry.mutex);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto [begin, end] = find_secret(registry, text, i);
    if (begin == std::string_view::npos) break;
    out.append(text.substr(i, begin - i));
    out += "***";
    i = end;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace

bool holds_registered_secret(std::string_view text) {
  SecretRegistry& registry = secret_registry();
  std::lock_guard lock(registry.mutex);
  return find_secret(registry, text, 0).first != std::string_view::npos;
}

void register_secret(std::string_view value) {
  if (value.empty()) return;
  SecretRegistry& registry = secret_registry();
  std::lock_guard lock(registry.mutex);
  for (const std::string& known : registry.values) {
    if (known == value) return;
  }
  auto at = std::find_if(registry.values.begin(), registry.values.end(),
                         [&](const std::string& known) { return known.size() < value.size(); });
  registry.values.emplace(at, value);
}

void forget_secrets() {
  SecretRegistry& registry = secret_registry();
  std::lock_guard lock(registry.mutex);
  for (std::string& value : registry.values) sys::wipe(value);
  registry.values.clear();
}

std::string redact(std::string_view input) {
  const std::string masked = mask_secrets(input);
  const std::string_view text = masked;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Up to and with the next "?" or "&", which may begin a query's name.
    size_t mark = i;
    while (mark < text.size() && text[mark] != '?' && text[mark] != '&') ++mark;
    if (mark == text.size()) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, mark + 1 - i));
    i = mark + 1;
    size_t eq = text.find('=', i);
    size_t stop = text.find_first_of("&#? \t\r\n\"'", i);
    if (eq == std::string_view::npos || (stop != std::string_view::npos && stop < eq)) continue;
    if (!is_secret_name(text.substr(i, eq - i))) continue;
    size_t end = text.find_first_of("&# \t\r\n\"'", eq + 1);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(i, eq + 1 - i));
    if (end > eq + 1) out += "***";
    i = end;
  }
  return out;
}

}  // namespace ferry::secrets
