#pragma once
// Every JSON text ferry is answered with is read here, under one bound on how deep its lists
// and objects may nest; and a JSON value is written as text here.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ferry::json {

// How deep a text may nest its lists and objects. A deeper one is refused before it is parsed,
// so that neither the parser's stacks nor a printer's recursion grow with it.
inline constexpr int kMaxDepth = 512;

// Whether the lists and objects of `text` nest deeper than kMaxDepth (strings skipped): one
// pass over the text, in constant memory.
bool too_deep(std::string_view text);

// `text` read as JSON: a discarded value when it is not JSON; nothing when it nests deeper than
// kMaxDepth (it is not parsed then).
std::optional<nlohmann::json> read(std::string_view text);

// The same, a text nested too deep failing: ferry::Error of `kind`, "<what> is nested more than
// 512 levels deep".
nlohmann::json read(std::string_view text, const std::string& what, Kind kind = Kind::reply);

// Whether `text` is JSON nested no deeper than kMaxDepth.
bool accepts(std::string_view text);

// `value` as JSON text, invalid UTF-8 replaced by U+FFFD: on one line, or with `indent` spaces
// a level over many.
std::string dump(const nlohmann::json& value, int indent = -1);

}  // namespace ferry::json
