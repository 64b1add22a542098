/*
 * Guards every parse with too_deep, a single scan that counts open brackets outside strings, so
 * both reads and accepts refuse a text nested deeper than kMaxDepth before nlohmann::json sees it.
 * The throwing read turns that refusal into an Error, and dump writes values back as text.
 */
#include "platform/json/json.hpp"

#include <utility>

namespace ferry::json {

bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::optional<nlohmann::json> read(std::string_view text) {
  if (too_deep(text)) return std::nullopt;
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

nlohmann::json read(std::string_view text, const std::string& what, Kind kind) {
  std::optional<nlohmann::json> value = read(text);
  // Only the depth check yields nothing here; text that is not JSON parses to a discarded value
  // instead.
  if (!value) {
    throw Error(kind, what + " is nested more than " + std::to_string(kMaxDepth) + " levels deep");
  }
  return std::move(*value);
}

bool accepts(std::string_view text) { return !too_deep(text) && nlohmann::json::accept(text); }

std::string dump(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ferry::json
