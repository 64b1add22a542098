#pragma once
// Carrying a page's carriage returns through the HTML parser.
//
// HTML parsing turns every CR and CRLF into LF, but an article body must reach the blog with its
// CRs, and the media patterns treat CR as an ordinary character. So before parsing, the page's
// CRs are replaced by a mark that the parser keeps, and every piece of text taken from the tree
// turns the mark back into CR.
//
// The mark is a form feed whenever the page holds no form feed of its own (neither as a
// character nor as a numeric character reference). HTML treats a form feed as white space
// wherever it treats CR and LF so, so every CR can be replaced, inside tag syntax too, and the
// tree comes out as from the page itself: same elements, same white-space text nodes (which
// decide, for instance, what table repair moves where). Only a line break right after <pre>,
// <textarea> or <listing> is no longer dropped by the parser, which is what the serialised form
// wants anyway.
//
// A page that holds a form feed gets as its mark a private-use character (U+E000..U+F8FF) that
// the page neither holds nor names. That character is not white space, so only the CRs that are
// content are replaced: those in text runs holding more than white space, in quoted attribute
// values, in comments. A small scan that follows the HTML tokenizer finds them (see
// ContentCrScanner). CRs in tag syntax and in white-space-only text runs are left to the parser,
// and the CRs of white-space-only text nodes are read back from the page source. What this way
// still loses (such pages are rare): CRs in tag-like or white-space-only parts of raw text
// (script, style, textarea), CRs of white space that the parser joins to other text across an
// ignored tag, CRs of white space written as character references; and white space at the start
// of a text run may land elsewhere in the few places where the parser treats it apart from the
// text after it (right after <col>, in <head>). A page that uses up every such private-use
// character keeps no CR.

#include <cstddef>
#include <string>
#include <string_view>

namespace ferry::html::detail {

struct CrMark {
  char code[3] = {};
  std::size_t size = 0;  // 0: no mark (the page holds no CR, or none could be chosen)
  // The CRs of white-space-only text nodes may have been left to the parser (LF in the tree)
  // and are to be read back from the page.
  bool recover_whitespace = false;

  std::string_view view() const { return {code, size}; }
};

// Rewrites `text` so that its CRs survive parsing (see above) and returns the mark used. A page
// without CR is left untouched; with the form-feed mark the rewrite is in place.
CrMark mark_carriage_returns(std::string& text);

enum class Escape {
  none,  // as it is
  text,  // &, <, > as &amp;, &lt;, &gt;
};

// Appends `piece` to `out` with every mark turned back into CR, escaped as asked.
void append_restored(std::string& out, std::string_view piece, const CrMark& mark, Escape escape);

// Whether `piece`, with its marks read as CR, equals `expected`.
bool restored_equals(std::string_view piece, std::string_view expected, const CrMark& mark);

// Length of the white space (ASCII white space or a mark) at `at` in `piece`, 0 when none.
std::size_t space_at(std::string_view piece, std::size_t at, const CrMark& mark);

// Calls `fn(name)` for each class name of a class attribute value, in order.
template <class Fn>
void for_each_class(std::string_view value, const CrMark& mark, Fn&& fn) {
  std::size_t i = 0;
  while (i < value.size()) {
    std::size_t space = space_at(value, i, mark);
    if (space > 0) {
      i += space;
      continue;
    }
    std::size_t start = i;
    while (i < value.size() && space_at(value, i, mark) == 0) ++i;
    fn(value.substr(start, i - start));
  }
}

}  // namespace ferry::html::detail
