#include "settings/ini.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"
#include "settings/settings.hpp"

namespace ferry::settings::ini {
namespace {

// Messages name lines and keys but never quote a line or a value: values hold passwords and
// tokens, and a token pasted on a line of its own is exactly such a line.
[[noreturn]] void fail(std::string_view file_name, const std::string& what) {
  throw SettingsError(std::string(file_name) + ": " + what);
}

[[noreturn]] void fail_at(std::string_view file_name, int line, const std::string& what) {
  fail(file_name, "line " + std::to_string(line) + ": " + what);
}

int indent_of(std::string_view line) {
  int n = 0;
  while (static_cast<size_t>(n) < line.size() && text::is_ascii_blank(line[static_cast<size_t>(n)]))
    ++n;
  return n;
}

struct Line {
  std::string_view text;
  int number;
};

// Splits at LF, CR LF and lone CR.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  int number = 1;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), number});
      break;
    }
    lines.push_back({text.substr(start, end - start), number++});
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

int line_of_offset(const std::vector<Line>& lines, std::string_view text, size_t offset) {
  for (const Line& line : lines) {
    const auto begin = static_cast<size_t>(line.text.data() - text.data());
    if (offset < begin + line.text.size()) return line.number;
  }
  return lines.empty() ? 1 : lines.back().number;
}

bool starts_with_bom(std::string_view s) { return s.substr(0, 3) == "\xEF\xBB\xBF"; }

// A value being read: its trimmed lines, blank ones included until the value ends.
struct PendingValue {
  std::string* target = nullptr;
  std::vector<std::string_view> lines;
  int key_indent = 0;
};

void finish(PendingValue& pending) {
  if (pending.target == nullptr) return;
  while (!pending.lines.empty() && pending.lines.back().empty()) pending.lines.pop_back();
  std::string joined;
  for (size_t i = 0; i < pending.lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += pending.lines[i];
  }
  *pending.target = std::move(joined);
  pending = {};
}

std::string stray_report(const std::vector<int>& stray) {
  std::string numbers;
  for (size_t i = 0; i < stray.size(); ++i) {
    if (i > 0) numbers += ", ";
    numbers += std::to_string(stray[i]);
  }
  return (stray.size() == 1 ? "line " + numbers + " fits" : "lines " + numbers + " fit") +
         " no form: expected a [section] header, a 'key = value' line, a comment, a blank line"
         " or an indented continuation of a value";
}

// One reading of a text, a line at a time: the document so far, where each section and key was
// first given, the value being read and the lines that fit no form.
class Reader {
 public:
  explicit Reader(std::string_view file_name) : file_name_(file_name) {}

  void take(const Line& line) {
    const std::string_view content = text::trim_ascii_blanks(line.text);
    if (content.empty()) {
      if (pending_.target != nullptr) pending_.lines.push_back(content);
      return;
    }
    // Comments neither end a value nor join it.
    if (content.front() == '#' || content.front() == ';') return;

    const int indent = indent_of(line.text);
    if (pending_.target != nullptr && indent > pending_.key_indent) {
      pending_.lines.push_back(content);
      return;
    }
    finish(pending_);
    if (!section_header(content, line.number)) key_line(content, line, indent);
  }

  Document document() && {
    finish(pending_);
    if (!stray_.empty()) fail(file_name_, stray_report(stray_));
    return std::move(doc_);
  }

 private:
  // Opens the section that `content` names when it is a `[name]` header.
  bool section_header(std::string_view content, int number) {
    const size_t close = content.front() == '[' ? content.find(']') : std::string_view::npos;
    if (close == std::string_view::npos || close <= 1) return false;
    section_name_ = std::string(content.substr(1, close - 1));
    if (section_name_ == kDefaultSection) {
      section_ = &doc_.defaults;
      return true;
    }
    auto [it, added] = section_first_line_.try_emplace(section_name_, number);
    if (!added) {
      fail_at(file_name_, number,
              "section [" + section_name_ + "] is given a second time (first on line " +
                  std::to_string(it->second) + ")");
    }
    section_ = &doc_.sections[section_name_];
    return true;
  }

  // Begins the value of a `key = value` line, or notes the line as fitting no form.
  void key_line(std::string_view content, const Line& line, int indent) {
    if (section_ == nullptr) {
      std::string what = "only blank lines and comments may come before the first section header";
      if (line.number == 1 && starts_with_bom(line.text)) {
        what += " (the file begins with a UTF-8 byte-order mark; save it as UTF-8 without one)";
      }
      fail_at(file_name_, line.number, what);
    }

    const size_t delimiter = content.find_first_of("=:");
    const std::string_view key = delimiter == std::string_view::npos
                                     ? std::string_view{}
                                     : text::trim_ascii_blanks(content.substr(0, delimiter));
    if (key.empty()) {
      stray_.push_back(line.number);
      return;
    }
    std::string lowered = text::ascii_lower(key);
    auto [seen, added] = key_first_line_[section_name_].try_emplace(lowered, line.number);
    if (!added) {
      fail_at(file_name_, line.number,
              "key '" + std::string(key) + "' is given a second time in section [" + section_name_ +
                  "] (first on line " + std::to_string(seen->second) + ")");
    }
    pending_.target = &(*section_)[lowered];
    pending_.lines = {text::trim_ascii_blanks(content.substr(delimiter + 1))};
    pending_.key_indent = indent;
  }

  std::string_view file_name_;
  Document doc_;
  std::map<std::string, int, std::less<>> section_first_line_;
  // Line of each key's first occurrence, by section name (DEFAULT included) and lower-cased key.
  std::map<std::string, std::map<std::string, int, std::less<>>, std::less<>> key_first_line_;
  Keys* section_ = nullptr;
  std::string section_name_;
  PendingValue pending_;
  std::vector<int> stray_;
};

}  // namespace

Document read(std::string_view text, std::string_view file_name) {
  const std::vector<Line> lines = split_lines(text);
  if (size_t bad = text::valid_utf8_prefix(text); bad != text.size()) {
    fail(file_name, "cannot be decoded as UTF-8 (invalid byte sequence on line " +
                        std::to_string(line_of_offset(lines, text, bad)) +
                        "); save the file as UTF-8");
  }
  Reader reader(file_name);
  for (const Line& line : lines) reader.take(line);
  return std::move(reader).document();
}

bool has_section(const Document& doc, std::string_view section) {
  return doc.sections.find(section) != doc.sections.end();
}

namespace {

// What one expansion needs: where references are looked up, and what a fault names.
struct Expansion {
  const Keys& section;
  const Keys& defaults;
  std::string_view file_name;
  std::string_view section_name;
  std::string_view key;
};

[[noreturn]] void expansion_fault(const Expansion& e, const std::string& what) {
  fail(e.file_name, "key '" + std::string(e.key) + "' in section [" + std::string(e.section_name) +
                        "]: " + what);
}

const std::string* find_key(const Expansion& e, const std::string& lowered) {
  if (auto it = e.section.find(lowered); it != e.section.end()) return &it->second;
  if (auto it = e.defaults.find(lowered); it != e.defaults.end()) return &it->second;
  return nullptr;
}

// Appends `value` with its references expanded to `out`; `depth` counts the values being
// expanded, the one being read first. A reference loop always goes deeper and so ends here.
void expand(const Expansion& e, std::string_view value, int depth, std::string& out) {
  if (depth > kMaxDepth) {
    expansion_fault(e, "its references nest more than " + std::to_string(kMaxDepth) +
                           " values deep (do they refer to each other in a loop?)");
  }
  size_t i = 0;
  while (i < value.size()) {
    const size_t percent = value.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(value.substr(i));
      return;
    }
    out.append(value.substr(i, percent - i));
    const std::string_view rest = value.substr(percent + 1);
    if (!rest.empty() && rest.front() == '%') {
      out += '%';
      i = percent + 2;
      continue;
    }
    if (rest.empty() || rest.front() != '(') {
      expansion_fault(e,
                      "it holds a percent sign that is neither '%%' (one percent sign) nor the "
                      "start of a '%(name)s' reference");
    }
    const size_t close = rest.find(')');
    if (close == std::string_view::npos || close == 1 || close + 1 >= rest.size() ||
        rest[close + 1] != 's') {
      expansion_fault(e, "it holds a reference that is not written as '%(name)s'");
    }
    const std::string* target = find_key(e, text::ascii_lower(rest.substr(1, close - 1)));
    if (target == nullptr) {
      expansion_fault(e, "it refers to a key that neither this section nor [DEFAULT] holds");
    }
    expand(e, *target, depth + 1, out);
    i = percent + 1 + close + 2;
  }
}

}  // namespace

std::optional<std::string> value(const Document& doc, std::string_view section,
                                 std::string_view key, std::string_view file_name) {
  const Expansion e{doc.sections.find(section)->second, doc.defaults, file_name, section, key};
  const std::string* raw = find_key(e, text::ascii_lower(key));
  if (raw == nullptr) return std::nullopt;
  std::string out;
  expand(e, *raw, 1, out);
  return out;
}

}  // namespace ferry::settings::ini
