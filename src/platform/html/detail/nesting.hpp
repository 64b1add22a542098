#pragma once
// How deep a page nests its elements, estimated before parsing.
//
// The HTML parser is quadratic in the nesting depth, so a page is measured before it is parsed
// (and its tree is measured exactly afterwards; see html.hpp). The estimate is one linear pass
// that follows the tokenizer and a small model of the stack of open elements:
//
//  - a start tag opens an element, an end tag closes the nearest open element of its name (and
//    every element opened after it) when the parser would: for an element of the "special"
//    kind (div, li, table, …) when no scope boundary (table, td, th, caption, object, marquee,
//    applet, template, html, button for p, ol/ul for li) lies between; for any other element
//    (span, b, a, …) when no special element lies between; an end tag that would be ignored
//    changes nothing;
//  - not counted: void elements (area, base, basefont, bgsound, br, col, embed, frame, hr,
//    image, img, input, keygen, link, meta, param, source, track, wbr), html, head and body
//    (there is one of each), a self-closing tag inside svg or math (and a self-closing <svg/>
//    or <math/>), comments, <!…> and <?…> declarations, CDATA sections, and the content of the
//    raw-text elements script, style, textarea, title, xmp, iframe, noembed and noframes (outside
//    svg and math), up to their end tag; after <plaintext> nothing more is read;
//  - a start tag that closes an open element by itself closes it here too: p, li, dt, dd,
//    option, optgroup, a, nobr, button, select and a heading close the open one of their kind
//    (a p also by any block start tag that closes it); tr, td, th, tbody, thead, tfoot, caption
//    and colgroup close what lies above their table context (a row or a cell gets the tbody and
//    tr the parser adds), and are ignored outside a table;
//    a nested form is ignored; inside svg or math, an HTML block tag (div, p, table, …) leaves
//    them.
//
// So the estimate meets the parser's depth on ordinary pages (5,000 unclosed <p> or <li> count
// 1 deep) and exceeds it only for pathological markup (misnested formatting elements that the
// parser repairs, start tags it ignores inside <select> or frames); it may fall short only where
// the parser reopens formatting elements, which the exact check after parsing catches.

#include <cstddef>
#include <string_view>

namespace ferry::html::detail {

// The greatest number of elements that `page` holds open at once by the rules above; counting
// stops as soon as it passes `limit` (the result is then limit + 1).
std::size_t estimate_nesting(std::string_view page, std::size_t limit);

}  // namespace ferry::html::detail
