// Following the HTML tokenizer far enough to tell a page's content CRs from the others.

#include "platform/html/detail/content_crs.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/html/detail/element_kinds.hpp"
#include "platform/html/detail/scan.hpp"
#include "platform/text/references.hpp"
#include "platform/text/text.hpp"

namespace ferry::html::detail {
namespace {

bool starts_with_lower(std::string_view s, std::size_t at, std::string_view lower_word) {
  return at <= s.size() && text::starts_with_ignoring_ascii_case(s.substr(at), lower_word);
}

// Follows the HTML tokenizer far enough to tell the CRs that are content (in text runs that hold
// more than white space, in quoted attribute values, in comments) from those of tag syntax and of
// white-space-only text runs, which the parser must see as white space.
//
// Where the tokenizer switches to raw text (script, style, title, textarea and the like) depends
// on the tree builder too (a title inside select is ignored, a style inside svg is an ordinary
// element), which this scan does not follow. So raw text is scanned by the same rules as other
// text, only without switching to raw text again: where the parser does read it as raw text,
// every mark in it is content; where it does not, the marks are those of ordinary markup. The
// raw text rules only tell where such a region ends. The price is that CRs in tag-like or
// white-space-only parts of raw text are left to the parser.
//
// Linear: every byte is looked at a bounded number of times; an unterminated tag, quote or
// comment runs to the end.
class ContentCrScanner {
 public:
  explicit ContentCrScanner(std::string_view s) : s_(s), n_(s.size()) {}

  // Offsets of the CRs that are content, ascending.
  std::vector<std::size_t> scan() {
    text_and_markup(n_, false);
    return std::move(marks_);
  }

 private:
  struct Tag {
    std::string_view name;
    bool self_closing = false;
  };
  enum class Markup { none, comment, bogus_comment, doctype, cdata, start_tag, end_tag, ignored };

  void text_and_markup(std::size_t limit, bool in_raw_text);
  Markup markup_at(std::size_t at, std::size_t limit) const;
  void consume(Markup kind, std::size_t limit, bool in_raw_text);
  Tag tag(bool end, std::size_t limit);
  void after_start_tag(const Tag& t);
  std::size_t whitespace_reference_end(std::size_t at, std::size_t limit) const;
  void mark_range(std::size_t from, std::size_t to);

  std::string_view s_;
  std::size_t n_;
  std::size_t i_ = 0;
  // Inside svg or math, where style, script, title and the like are ordinary elements and
  // CDATA sections exist.
  int foreign_depth_ = 0;
  std::vector<std::size_t> marks_;
};

// Scans [i_, limit). In raw text no element starts raw text and svg and math are not followed.
void ContentCrScanner::text_and_markup(std::size_t limit, bool in_raw_text) {
  // CRs of the current text run are marked as they come and dropped again when the run turns
  // out to hold nothing but white space.
  std::size_t run_first_mark = marks_.size();
  bool run_has_content = false;
  auto end_run = [&] {
    if (!run_has_content) marks_.resize(run_first_mark);
    run_has_content = false;
  };
  while (i_ < limit) {
    const char c = s_[i_];
    if (c == '<') {
      Markup kind = markup_at(i_, limit);
      if (kind == Markup::ignored) {  // "</>": the tokenizer drops it, the run goes on
        i_ += 3;
        continue;
      }
      if (kind != Markup::none) {
        end_run();
        consume(kind, limit, in_raw_text);
        run_first_mark = marks_.size();
        continue;
      }
      run_has_content = true;
      ++i_;
    } else if (c == '\r') {
      marks_.push_back(i_++);
    } else if (text::is_html_space(c) || c == '\0') {
      ++i_;
    } else if (c == '&') {
      std::size_t end = whitespace_reference_end(i_, limit);
      if (end == 0) run_has_content = true;
      i_ = end == 0 ? i_ + 1 : end;
    } else {
      run_has_content = true;
      ++i_;
    }
  }
  end_run();
}

// The end of a character reference at `at` that stands for white space, or 0.
std::size_t ContentCrScanner::whitespace_reference_end(std::size_t at, std::size_t limit) const {
  std::string_view s = s_.substr(0, limit);
  if (at + 1 < limit && s[at + 1] == '#') {
    auto ref = text::numeric_reference(s, at);
    if (!ref) return 0;
    std::uint32_t v = ref->value;
    bool space = v == 0x09 || v == 0x0A || v == 0x0C || v == 0x0D || v == 0x20;
    return space ? ref->end : 0;
  }
  for (std::string_view name : {"&Tab;", "&NewLine;"}) {
    if (s.compare(at, name.size(), name) == 0) return at + name.size();
  }
  return 0;
}

ContentCrScanner::Markup ContentCrScanner::markup_at(std::size_t at, std::size_t limit) const {
  std::string_view s = s_.substr(0, limit);
  if (at + 1 >= limit) return Markup::none;
  const char next = s[at + 1];
  if (next == '!') {
    if (s.compare(at, 4, "<!--") == 0) return Markup::comment;
    if (foreign_depth_ > 0 && s.compare(at, 9, "<![CDATA[") == 0) return Markup::cdata;
    if (starts_with_lower(s, at + 2, "doctype")) return Markup::doctype;
    return Markup::bogus_comment;
  }
  if (next == '?') return Markup::bogus_comment;
  if (text::is_ascii_alpha(next)) return Markup::start_tag;
  if (next != '/' || at + 2 >= limit) return Markup::none;
  if (text::is_ascii_alpha(s[at + 2])) return Markup::end_tag;
  if (s[at + 2] == '>') return Markup::ignored;
  return Markup::bogus_comment;
}

void ContentCrScanner::consume(Markup kind, std::size_t limit, bool in_raw_text) {
  std::string_view s = s_.substr(0, limit);
  switch (kind) {
    case Markup::comment: {
      const std::size_t body = i_ + 4;
      const std::size_t end = comment_end(s, body);
      mark_range(body, end);
      i_ = end;
      return;
    }
    case Markup::cdata: {
      // Only up to its first ">" is it sure to be content: should the parser not be in svg or
      // math content after all, a bogus comment ends there.
      const std::size_t end = cdata_end(s, i_);
      mark_range(i_ + 9, std::min(end, s.find('>', i_ + 9)));
      i_ = end;
      return;
    }
    case Markup::bogus_comment:
    case Markup::doctype: {
      const std::size_t end = past_next_gt(s, i_ + 1);
      if (kind == Markup::bogus_comment) mark_range(i_, end);
      i_ = end;
      return;
    }
    case Markup::start_tag: {
      Tag t = tag(false, limit);
      if (!in_raw_text) after_start_tag(t);
      return;
    }
    case Markup::end_tag: {
      Tag t = tag(true, limit);
      if (in_raw_text || foreign_depth_ == 0) return;
      const std::string name = text::ascii_lower(t.name);
      if (is_foreign_root(name)) {
        --foreign_depth_;
      } else if (closes_foreign_content(name)) {
        foreign_depth_ = 0;
      }
      return;
    }
    case Markup::none:
    case Markup::ignored:
      return;
  }
}

// Reads a start or end tag from `i_` (at its "<") to just after its ">", marking the CRs of its
// quoted attribute values.
ContentCrScanner::Tag ContentCrScanner::tag(bool end, std::size_t limit) {
  std::string_view s = s_.substr(0, limit);
  const std::size_t name_start = i_ + (end ? 2 : 1);
  const std::size_t name_end = tag_name_end(s, name_start);
  Tag t{s.substr(name_start, name_end - name_start)};
  // A tag that runs to the end is dropped by the parser; the scan goes on from there.
  i_ = tag_end(s, name_end, t.self_closing,
               [&](std::size_t from, std::size_t to) { mark_range(from, to); });
  return t;
}

void ContentCrScanner::after_start_tag(const Tag& t) {
  const std::string name = text::ascii_lower(t.name);
  if (is_foreign_root(name)) {
    if (!t.self_closing) ++foreign_depth_;
    return;
  }
  if (foreign_depth_ > 0) {
    if (!leaves_foreign_content(name)) return;
    foreign_depth_ = 0;
  }
  std::size_t end;
  if (name == "script") {
    end = script_text_end(s_, i_);
  } else if (is_raw_text(name)) {
    end = raw_text_end(s_, i_, t.name);
  } else if (name == "plaintext") {
    end = n_;
  } else {
    return;
  }
  text_and_markup(end, true);
  i_ = end;
  if (end < n_) tag(true, n_);
}

void ContentCrScanner::mark_range(std::size_t from, std::size_t to) {
  to = std::min(to, n_);
  while (from < to) {
    const void* hit = std::memchr(s_.data() + from, '\r', to - from);
    if (hit == nullptr) return;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data());
    marks_.push_back(at);
    from = at + 1;
  }
}

}  // namespace

std::vector<std::size_t> content_carriage_returns(std::string_view text) {
  return ContentCrScanner(text).scan();
}

}  // namespace ferry::html::detail
