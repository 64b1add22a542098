// The HTML layer's limit on nesting: the estimate before parsing, and the limit on both sides of
// it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/detail/nesting.hpp"
#include "platform/html/html.hpp"
#include "support/failure.hpp"

// Nesting: the estimate before parsing, and the limit on both sides of it.
namespace nesting {

using ferry::html::Document;

using ferry::html::kMaxNesting;
using ferry::html::ParseError;
using ferry::html::detail::estimate_nesting;

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// "page: message" of the ParseError parsing `page` gives; "(parsed)" when it parses.
std::string parse_error(const std::string& page) {
  try {
    Document::parse(page);
  } catch (const ParseError& e) {
    return ferry::testing::failure_text(e);
  }
  return "(parsed)";
}

TEST(HtmlNesting, EstimateFollowsTheParser) {
  const std::size_t n = 5000;
  struct Case {
    std::string name;
    std::string page;
    std::size_t depth;  // the estimate
  };
  const std::vector<Case> cases = {
      // Nested elements count one each, html, head and body none.
      {"nested divs", "<html><head></head><body>" + repeat("<div>", 100), 100},
      {"closed siblings", repeat("<div><span>x</span></div>", n), 2},
      {"unclosed spans nest", repeat("<span>", 300), 300},
      {"an end tag closes what was opened after its element",
       "<div>" + repeat("<span><i>", 50) + "</div><div></div>", 101},
      {"an end tag of a formatting element stops at a block", repeat("<b><div></b>", 40), 80},
      {"an end tag stops at a table", repeat("<div><table></div>", 40), 80},
      {"an end tag of nothing open changes nothing", "<div>" + repeat("</span></p>", n), 1},
      // Start tags that close an open element of their kind.
      {"unclosed paragraphs", repeat("<p>text", n), 1},
      {"unclosed list items", "<ul>" + repeat("<li>item", n), 2},
      {"list items in paragraphs", "<ul>" + repeat("<li><p>item", n), 3},
      {"unclosed definitions", "<dl>" + repeat("<dt>term<dd>text", n), 2},
      {"unclosed options", "<select>" + repeat("<optgroup><option>o", n), 3},
      {"blocks close a paragraph", repeat("<p>a<div>b</div>", n), 1},
      {"headings close a heading", repeat("<h2>a<h3>b", n), 1},
      {"anchors close an anchor", repeat("<a href=x>link", n), 1},
      {"unclosed table rows and cells", "<table>" + repeat("<tr><td>a<td>b<th>c", n), 4},
      {"nested tables get their sections", repeat("<table><td>", 10), 40},
      {"rows after cells in a section", "<table><tbody>" + repeat("<tr><td><tr><td>", n), 4},
      {"cells outside a table are ignored", repeat("<td><tr>", n), 0},
      {"a nested form is ignored", repeat("<form>", n), 1},
      // Not counted at all.
      {"void elements", repeat("<br><img src=a><hr><input><meta><link><wbr><col><source>", n), 0},
      {"void elements written self-closing", repeat("<br/><img/>", n), 0},
      {"self-closing tags in svg", "<svg>" + repeat("<path d='M0 0'/><circle/>", n), 1},
      {"a self-closing svg", repeat("<svg/>", n), 0},
      {"comments", repeat("<!-- <div> --><!--><!---><!-- <span> --!>", n), 0},
      {"declarations and processing instructions", repeat("<!DOCTYPE html><?xml x?><!x>", n), 0},
      {"CDATA in svg", "<svg>" + repeat("<![CDATA[<g>]]>", n), 1},
      {"raw text",
       repeat("<script>if (a<b) { x = '<div>'; }</script>", n) +
           repeat("<style><div></style ><textarea><div></TEXTAREA>", n) +
           repeat("<title><div></title><xmp><div></xmp><iframe><div></iframe>", n) +
           repeat("<noembed><div></noembed><noframes><div></noframes>", n),
       0},
      {"plaintext ends the markup", "<plaintext>" + repeat("<div>", n), 1},
      {"attribute values hold tag-like text", repeat("<a title='<div>' alt=\"x>\">", n), 1},
      // Foreign content.
      {"svg elements nest", "<svg>" + repeat("<g>", 100), 101},
      {"a style in svg is no raw text", "<svg><style>" + repeat("<g>", 100), 102},
      {"an HTML block leaves svg", "<svg><g><g><div>" + repeat("<p>x", n), 3},
      {"a title in svg holds HTML again", "<svg><title><style><g></style>" + repeat("<i/>", 10),
       12},
      {"an end tag in svg closes its element", repeat("<svg><g><g></svg>", n), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(estimate_nesting(c.page, kMaxNesting), c.depth);
  }
  // Counting stops past the limit.
  EXPECT_EQ(estimate_nesting(repeat("<div>", 100000), 10), 11u);
}

TEST(HtmlNesting, DeepPagesFailBeforeParsing) {
  const std::string limit = std::to_string(kMaxNesting);
  // At the limit a page parses; one level more fails.
  for (const std::string& piece : {std::string("<div>"), std::string("<span>"),
                                   std::string("<svg>"), std::string("<table><tr><td>")}) {
    SCOPED_TRACE(piece);
    const std::size_t per_piece = piece == "<table><tr><td>" ? 4 : 1;  // with the tbody
    const std::size_t n = kMaxNesting / per_piece;
    EXPECT_EQ(parse_error(repeat(piece, n) + "deepest"), "(parsed)");
    EXPECT_EQ(parse_error(repeat(piece, n + 1) + "x"),
              "page: the page nests its elements more than " + limit +
                  " deep (the limit of open elements); it is not parsed");
  }
  // What nests shallowly parses whatever its length.
  for (const std::string& page :
       {repeat("<p>text", 5000), "<ul>" + repeat("<li>item", 5000), repeat("<br>", 50000),
        repeat("<div>a</div>", 50000), "<table>" + repeat("<tr><td>a", 5000)}) {
    EXPECT_EQ(parse_error(page), "(parsed)") << page.substr(0, 40);
  }
}

// Where the parser reopens formatting elements it nests deeper than the markup shows: the tree
// is checked too.
TEST(HtmlNesting, TheParsedTreeIsCheckedToo) {
  // The bold elements closed with the paragraph are reopened for the text after it.
  std::string page = "<p>";
  for (std::size_t i = 0; i + 1 < kMaxNesting; ++i) page += "<b id=" + std::to_string(i) + ">";
  page += "</p>x" + repeat("<span>", 10);
  ASSERT_EQ(estimate_nesting(page, kMaxNesting), kMaxNesting);
  EXPECT_EQ(parse_error(page), "page: the page nests its elements more than " +
                                   std::to_string(kMaxNesting) +
                                   " deep (the limit of open elements); it is not parsed");
}

// Formatting elements left open are reopened for every paragraph after them: a page of 40 KB
// would make millions of elements, shallow enough for the depth limit. The parser's allocations
// are held to a budget instead, which ordinary pages stay far below.
TEST(HtmlNesting, APageThatMultipliesElementsFails) {
  std::string page = "<p>";
  for (int i = 0; i < 2500; ++i) page += "<b id=" + std::to_string(i) + ">";
  page += repeat("<p>x", 900);
  ASSERT_LE(estimate_nesting(page, kMaxNesting), kMaxNesting);
  const std::string budget = std::to_string((64u << 20 >> 20) + (page.size() * 32 >> 20));
  EXPECT_EQ(parse_error(page), "page: the page would make the HTML parser allocate more than " +
                                   budget +
                                   " MiB (it reopens elements left open far too often); it is "
                                   "not parsed");

  // The same markup with a few formatting elements left open, and a large ordinary page.
  std::string few = "<p><b id=1><i><u>" + repeat("<p>x", 20000);
  EXPECT_EQ(parse_error(few), "(parsed)");
  std::string large = repeat(
      "<div class=\"post\"><p>Some <b>text</b> and <a href=\"/x\">a "
      "link</a></p><img src=\"/a.png\"></div>\n",
      20000);
  EXPECT_EQ(parse_error(large), "(parsed)");
}

// The parser asserts (and aborts) on a CDATA section in an SVG or MathML element that holds HTML
// inside a table when text follows it. Such a page fails; the process goes on.
TEST(HtmlNesting, APageOnWhichTheParserAbortsFails) {
  const std::vector<std::string> aborting = {
      "<table><svg><title><![CDATA[x]]> ",
      "<table><svg><title><![CDATA[x]]>\r\n",  // the CR becomes a form feed before parsing
      "<table><svg><title><![CDATA[x]]>y",
      "<html><body><div><table><svg><desc><![CDATA[x]]>\n</desc></svg></table></div>",
      "<table><tbody><tr><math><mi><![CDATA[1]]> </mi></math></tr></tbody></table>",
      "<table><svg><foreignObject><![CDATA[x]]>&#32;",
  };
  for (const std::string& page : aborting) {
    SCOPED_TRACE(page);
    EXPECT_EQ(parse_error(page),
              "page: the HTML parser aborts on the page (a CDATA section inside SVG or MathML in a "
              "table); it is not parsed");
  }
  // The same pieces without the fatal combination parse.
  const std::vector<std::string> fine = {
      "<table><svg><title><![CDATA[x]]>",
      "<table><svg><title><![CDATA[x]]><!--c--> ",
      "<table><svg><![CDATA[x]]> y",
      "<svg><title><![CDATA[x]]> </title></svg>",
      "<table><tr><td><svg><title><![CDATA[x]]> </title></svg></td></tr></table>",
      "<table><svg><title><![cdata[x]]> ",
      "<div class=post_article><svg><![CDATA[a < b]]></svg></div>",
  };
  for (const std::string& page : fine) {
    SCOPED_TRACE(page);
    EXPECT_EQ(parse_error(page), "(parsed)");
  }
  EXPECT_EQ(Document::parse(fine.back()).first("div", "class", "post_article")->outer_html(),
            "<div class=\"post_article\"><svg><![CDATA[a < b]]></svg></div>");
}

}  // namespace nesting
