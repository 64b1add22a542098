#include "pipeline/media_scan.hpp"

#include <re2/re2.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/text/references.hpp"
#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace ferry::pipeline {
namespace {

RE2::Options pattern_options(bool case_sensitive) {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_case_sensitive(case_sensitive);
  o.set_dot_nl(false);    // a dot stops at a line feed only
  o.set_never_nl(false);  // but exclusions such as [^>] do match line feeds
  o.set_longest_match(false);
  o.set_log_errors(false);
  return o;
}

const RE2& checked(const RE2& re) {
  if (!re.ok()) throw std::logic_error("media pattern " + re.pattern() + ": " + re.error());
  return re;
}

const RE2& image_tag_pattern() {
  static const RE2 re(R"(<img.*?/>)", pattern_options(true));
  return checked(re);
}

const RE2& img_reg() {
  static const RE2 re(R"(<img[^>]*src=[\"']?([^>\"']+)[\"']?[^>]*>)", pattern_options(false));
  return checked(re);
}

const RE2& mp4_reg() {
  static const RE2 re(R"(<source[^>]*src=[\"']?([^>\"']+)[\"']?[^>]*>)", pattern_options(false));
  return checked(re);
}

std::string_view view_of(const re2::StringPiece& piece) {
  return std::string_view(piece.data(), piece.size());
}

// Calls `found(match)` for each whole match of `re` in `text`, leftmost first, left to right,
// without overlap. Stops when `found` returns false. Only the match's extent is asked of RE2,
// which its DFA finds; captures are read off the match text (value_in_match). Each search starts
// where the previous match ended and one failed search ends the loop, so no part of the text is
// scanned more than a bounded number of times.
template <typename Found>
void for_each_match(const RE2& re, std::string_view text, Found found) {
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) return;
    if (!found(view_of(match))) return;
    std::size_t end = static_cast<std::size_t>(match.data() - text.data()) + match.size();
    if (match.empty()) {
      // None of our patterns can match empty text; should one ever do, step over one whole
      // UTF-8 character so that the loop always moves on.
      if (end >= text.size()) return;
      ++end;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    pos = end;
  }
}

std::vector<std::string_view> whole_matches(const RE2& re, std::string_view text) {
  std::vector<std::string_view> out;
  for_each_match(re, text, [&](std::string_view m) {
    out.push_back(m);
    return true;
  });
  return out;
}

// The length of the case-insensitive match of `key` (lower-case ASCII) at the start of `text`,
// or 0. Letters match in either case, "s" also matches U+017F (long s) and "k" also U+212A
// (Kelvin sign), as RE2's case-insensitive matching has it; no other character folds to an
// ASCII letter or digit.
std::size_t key_at(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  for (char k : key) {
    if (at >= text.size()) return 0;
    std::string_view rest = text.substr(at);
    if (k == 's' && rest.starts_with("\xC5\xBF")) {
      at += 2;
      continue;
    }
    if (k == 'k' && rest.starts_with("\xE2\x84\xAA")) {
      at += 3;
      continue;
    }
    char c = rest.front();
    if (text::ascii_lower(c) != k) return 0;
    ++at;
  }
  return at;
}

bool is_value_char(char c) { return c != '>' && c != '"' && c != '\''; }

// Capture 1 of a whole match `m` of the attribute patterns, all of the form
//   <prefix>[^>]*<key>["']?([^>"']+)["']?[^>]*>      (either case)
// taken as leftmost-first matching takes it. Such a match holds one ">", its last byte, so every
// run of the pattern ends there; the greedy [^>]* before the key takes the longest run that
// leaves a working rest, which puts the key at its last occurrence (after the prefix) that is
// followed by a value: one or more bytes other than > " ', after one optional quote. The value
// is the whole run of such bytes. Finding only the whole match with RE2 (a DFA pass) and the
// capture here gives the same address as RE2's own capture, without its slower capture engine.
std::string_view value_in_match(std::string_view m, std::size_t prefix, std::string_view key) {
  for (std::size_t at = m.size(); at-- > prefix;) {
    std::size_t key_length = key_at(m.substr(at), key);
    if (key_length == 0) continue;
    std::size_t start = at + key_length;
    if (start < m.size() && (m[start] == '"' || m[start] == '\'')) ++start;
    std::size_t end = start;
    while (end < m.size() && is_value_char(m[end])) ++end;
    if (end > start) return m.substr(start, end - start);
  }
  return {};  // not reached for a real match
}

// Capture 1 of every match of `re` in `text`, `re` being one of the attribute patterns with
// `key`; `prefix_of(match)` is the length of the match's literal beginning ("<img" and the like).
template <typename PrefixOf>
std::vector<std::string> attribute_values(const RE2& re, std::string_view text,
                                          std::string_view key, PrefixOf prefix_of) {
  std::vector<std::string> out;
  for_each_match(re, text, [&](std::string_view m) {
    out.emplace_back(value_in_match(m, prefix_of(m), key));
    return true;
  });
  return out;
}

// The length of a match's literal beginning, "<" and `tag` in either case: 7 bytes for "<source",
// 8 when its "s" is the long s.
std::size_t prefix_length(std::string_view m, std::string_view tag) {
  return 1 + key_at(m.substr(1), tag);
}

// A name that can stand in a pattern as itself and be matched by key_at: lower-case ASCII
// letters, digits, "_" and "-", not empty.
bool is_plain_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || text::is_ascii_digit(c) || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// "media-" and the 16 hex digits of the hash of `seed`, then `extension` (with its dot) if any.
std::string generated_name(std::string_view seed, std::string_view extension) {
  std::uint64_t hash = fnv1a(seed);
  std::string name = "media-";
  text::append_lower_hex(name, hash, 16);
  name += extension;
  return name;
}

// ".png" for "c:x.png": the name's last extension with its dot, when it is 1 to 8 ASCII letters
// or digits; otherwise empty.
std::string_view harmless_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return {};
  for (char c : ext) {
    if (!text::is_ascii_alnum(c)) return {};
  }
  return name.substr(dot);
}

// The longest proper prefix of `needle` that is also a suffix, for each prefix of `needle`.
std::vector<std::size_t> failure_table(std::string_view needle) {
  std::vector<std::size_t> fail(needle.size(), 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
    if (needle[i] == needle[k]) ++k;
    fail[i] = k;
  }
  return fail;
}

// The reference that `text` begins with ("&" at its front): the characters it stands for and
// its length, or nothing when it is no reference we decode.
std::optional<std::pair<std::string, std::size_t>> reference_at(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> named[] = {
      {"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
      {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\xC2\xA0"},
  };
  for (const auto& [name, value] : named) {
    if (text.substr(0, name.size()) == name) return std::pair{std::string(value), name.size()};
  }
  std::optional<text::NumericReference> numeric = text::numeric_reference(text, 0);
  if (!numeric || !numeric->terminated) return std::nullopt;
  std::string out;
  // U+0000 is never the character a reference stands for.
  text::append_utf8(out, numeric->value == 0 ? 0xFFFD : numeric->value);
  return std::pair{out, numeric->end};
}

}  // namespace

std::string decode_references(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (std::size_t i = 0; i < address.size();) {
    std::size_t amp = address.find('&', i);
    if (amp == std::string_view::npos) amp = address.size();
    out.append(address.substr(i, amp - i));
    if (amp == address.size()) break;
    if (auto ref = reference_at(address.substr(amp))) {
      out += ref->first;
      i = amp + ref->second;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

std::vector<std::string_view> image_tags(std::string_view body) {
  return whole_matches(image_tag_pattern(), body);
}

std::vector<std::string> image_sources(std::string_view tag) {
  return attribute_values(img_reg(), tag, "src=", [](std::string_view) { return std::size_t{4}; });
}

std::vector<std::string_view> video_blocks(std::string_view body, const BodyMarkup& markup) {
  if (markup.video_block_pattern() == nullptr) return {};
  return whole_matches(*markup.video_block_pattern(), body);
}

std::vector<std::string> video_sources(std::string_view block) {
  return attribute_values(mp4_reg(), block,
                          "src=", [](std::string_view m) { return prefix_length(m, "source"); });
}

std::optional<std::string> preview_address(std::string_view block, const BodyMarkup& markup) {
  std::optional<std::string> first;
  if (markup.preview_pattern() == nullptr) return first;
  const PreviewAnchor& anchor = markup.preview();
  const std::string key = anchor.attribute + "=";
  for_each_match(*markup.preview_pattern(), block, [&](std::string_view m) {
    first.emplace(value_in_match(m, prefix_length(m, anchor.tag), key));
    return false;
  });
  return first;
}

bool is_safe_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.size() > kMaxNameBytes) return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string local_name(std::string_view address) {
  std::string_view name = address;
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  name = name.substr(0, name.find('?'));
  if (is_safe_name(name)) return std::string(name);
  return generated_name(address, harmless_extension(name));
}

std::string gif_preview_name(std::string_view video_name) {
  std::string name(video_name.substr(0, video_name.find(".mp4")));
  name += ".gif";
  if (is_safe_name(name)) return name;
  return generated_name(video_name, ".gif");
}

BodyMarkup::BodyMarkup(Parts parts) : parts_(std::move(parts)) {
  if (!parts_.video_block.empty()) {
    video_block_ = std::make_unique<const RE2>(parts_.video_block, pattern_options(true));
    checked(*video_block_);
  }
  const PreviewAnchor& anchor = parts_.preview;
  if (!anchor.tag.empty() || !anchor.attribute.empty()) {
    if (!is_plain_name(anchor.tag) || !is_plain_name(anchor.attribute)) {
      throw std::logic_error("the preview anchor '" + anchor.attribute + "' on '" + anchor.tag +
                             "' is not of plain names");
    }
    preview_pattern_ = std::make_unique<const RE2>(
        "<" + anchor.tag + "[^>]*" + anchor.attribute + R"(=[\"']?([^>\"']+)[\"']?[^>]*>)",
        pattern_options(false));
    checked(*preview_pattern_);
  }
}

BodyMarkup::~BodyMarkup() = default;

std::size_t replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  if (needle.empty() || needle.size() > text.size()) return 0;
  // One Knuth-Morris-Pratt pass, so that a long needle over a long text stays linear.
  const std::vector<std::size_t> fail = failure_table(needle);
  std::string out;
  std::size_t count = 0;
  std::size_t copied = 0;  // text before this index is already in `out`
  std::size_t k = 0;       // length of the needle prefix matched so far
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle[k]) k = fail[k - 1];
    if (text[i] == needle[k]) ++k;
    if (k == needle.size()) {
      if (count == 0) out.reserve(text.size());
      std::size_t start = i + 1 - needle.size();
      out.append(text, copied, start - copied);
      out.append(replacement);
      copied = i + 1;
      k = 0;  // the next occurrence must begin after this one
      ++count;
    }
  }
  if (count == 0) return 0;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return count;
}

}  // namespace ferry::pipeline
