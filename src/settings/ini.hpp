#pragma once
// The dialect of info.conf: sections, keys, multi-line values and %(name)s references.
//
// - `[name]` opens a section; the name is the text up to the first `]`, exactly as written.
// - `key = value` or `key: value`, split at the first `=` or `:`; blanks around both dropped;
//   keys compared without regard to case.
// - Lines whose first non-blank character is `#` or `;` are comments; blank lines go anywhere.
// - A line indented deeper than the key line that began a value continues that value.
// - `DEFAULT` lends its keys to every section lacking them.
// - In a value, `%(name)s` stands for another key's value and `%%` for a percent sign.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ferry::settings::ini {

// A section's keys by lower-cased name, each with its value as written (lines joined, no
// references expanded).
using Keys = std::map<std::string, std::string, std::less<>>;

struct Document {
  std::map<std::string, Keys, std::less<>> sections;  // by exact name, DEFAULT not among them
  Keys defaults;                                      // the keys of DEFAULT
};

// The name of the section that lends its keys to all others.
inline constexpr std::string_view kDefaultSection = "DEFAULT";

// How many values deep references may nest, the value being read counting as the first.
inline constexpr int kMaxDepth = 10;

// Reads `text` into sections and keys. Throws SettingsError, naming `file_name`, when the text
// is not valid UTF-8, when something other than blank lines and comments precedes the first
// header, when a section (other than DEFAULT) or a key within one section occurs twice, and,
// after the whole text is read, when some lines fit no form (reported by line number only).
Document read(std::string_view text, std::string_view file_name);

bool has_section(const Document& doc, std::string_view section);

// The value of `key` (any case) in `section` or else in DEFAULT, references expanded; none when
// neither holds the key. `section` must exist. Throws SettingsError naming `key` and `section`
// for a stray percent sign, a reference to a missing key, or references nested too deep.
std::optional<std::string> value(const Document& doc, std::string_view section,
                                 std::string_view key, std::string_view file_name);

}  // namespace ferry::settings::ini
