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
// percent escape (hex digits in either case), a space also as "+"; npos when it does not. A
// raw "%" and an escape both begin with "%": the matcher tries one, then the other.
size_t encoded_match(std::string_view text, size_t at, std::string_view secret) {
  if (secret.empty()) return at;
  char wanted = secret.front();
  std::string_view rest = secret.substr(1);
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == wanted || (wanted == ' ' && text[at] == '+')) {
    size_t end = encoded_match(text, at + 1, rest);
    if (end != std::string_view::npos) return end;
  }
  if (text[at] == '%' && at + 2 < text.size()) {
    int high = text::hex_digit_value(text[at + 1]), low = text::hex_digit_value(text[at + 2]);
    if (high >= 0 && low >= 0 && static_cast<char>(high * 16 + low) == wanted) {
      return encoded_match(text, at + 3, rest);
    }
  }
  return std::string_view::npos;
}

// Where the first registered secret in `text` at or after `from` begins, and its end; npos
// when there is none. The caller holds the registry's lock.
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
      size_t end = encoded_match(text, i, secret);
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
    char c = text[i];
    out += c;
    ++i;
    if (c != '?' && c != '&') continue;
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
