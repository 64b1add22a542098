// The HTML layer's queries: elements by attribute and class, the child combinator, text content,
// attribute values with carriage returns, and a document that outlives moves.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/html/html.hpp"

namespace {

using ferry::html::Document;
using ferry::html::Element;

std::vector<std::string> hrefs(const std::vector<Element>& elements) {
  std::vector<std::string> out;
  for (const Element& e : elements) out.push_back(e.attribute("href").value_or("<none>"));
  return out;
}

// Maps each element to its text(), in the same order as the elements are given.
std::vector<std::string> texts(const std::vector<Element>& elements) {
  std::vector<std::string> out;
  for (const Element& e : elements) out.push_back(e.text());
  return out;
}

// Tag and attribute names match whatever their case, but values must match exactly. That is why
// "_CSRF" and "_csrf " (with a trailing blank) are never found. The page also holds a value
// written as a character reference, and an attribute that is missing on one of two elements.
TEST(HtmlQuery, FirstAndAllByAttribute) {
  Document doc = Document::parse(
      "<form><input name=\"_csrf\" value=\"t1\"><INPUT NAME=\"_csrf\" VALUE=\"t2\">"
      "<input name=\"_CSRF\" value=\"t3\"><input name=\"_csrf \" value=\"t4\">"
      "<input id=\"endPagePo\" value=\"&#51;\"><input id=\"endPagePo\"></form>");
  std::optional<Element> csrf = doc.first("input", "name", "_csrf");
  ASSERT_TRUE(csrf.has_value());
  // Attribute lookup on an element also ignores the case of the name. The first match in document
  // order is the one with value t1.
  EXPECT_EQ(csrf->attribute("value"), "t1");
  EXPECT_EQ(csrf->attribute("VALUE"), "t1");
  EXPECT_EQ(csrf->attribute("title"), std::nullopt);
  // The upper-case tags of the page are reported in lower case.
  EXPECT_EQ(csrf->tag(), "input");

  std::vector<std::string> values;
  // An upper-case tag and a mixed-case attribute name still find both elements written in either
  // case. They skip t3 and t4, whose values differ in case or by the trailing blank.
  for (const Element& e : doc.all("INPUT", "Name", "_csrf"))
    values.push_back(*e.attribute("value"));
  EXPECT_EQ(values, (std::vector<std::string>{"t1", "t2"}));

  std::optional<Element> pages = doc.first("input", "id", "endPagePo");
  ASSERT_TRUE(pages.has_value());
  // The reference &#51; is decoded, so the value compares as the character it names.
  EXPECT_EQ(pages->attribute("value"), "3");
  EXPECT_EQ(doc.all("input", "id", "endPagePo").size(), 2u);

  // Neither a value that no element has nor a tag that does not carry the attribute yields a
  // match.
  EXPECT_FALSE(doc.first("input", "name", "missing").has_value());
  EXPECT_FALSE(doc.first("a", "name", "_csrf").has_value());
  EXPECT_TRUE(doc.all("input", "class", "x").empty());
}

TEST(HtmlQuery, ClassMatchesWholeNamesExactly) {
  Document doc = Document::parse(
      "<a class=\"list_subject\" href=\"/1\">1</a>"
      "<a class=\"x list_subject  y\" href=\"/2\">2</a>"
      "<a class=\"list_subject_extra\" href=\"/3\">3</a>"
      "<a class=\"List_Subject\" href=\"/4\">4</a>"
      "<a class=\"\tlist_subject\nz\" href=\"/5\">5</a>"
      "<A CLASS=\"list_subject\" HREF=\"/6?a=1&amp;b=2\">6</A>"
      "<a class=\"list\" href=\"/7\">7</a><span class=\"list_subject\">8</span>"
      "<a class=\"list_subject\">9</a>");
  std::vector<Element> found = doc.all("a", "class", "list_subject");
  EXPECT_EQ(hrefs(found), (std::vector<std::string>{"/1", "/2", "/5", "/6?a=1&b=2", "<none>"}));
  ASSERT_FALSE(found.empty());
  // has_class tests one whole name. "list" is not a name of "x list_subject  y", and an empty name
  // never matches, even though the attribute has a double blank in it.
  EXPECT_TRUE(found[1].has_class("y"));
  EXPECT_FALSE(found[1].has_class("list"));
  EXPECT_FALSE(found[1].has_class(""));
}

// Only spans that are direct children of an h3 carrying the class are taken. The span nested in a
// b is left out, as are the h3 whose class only starts with the name and the div with the same
// class.
TEST(HtmlQuery, ChildCombinatorTakesDirectChildrenOnly) {
  Document doc = Document::parse(
      "<h3 class=\"title post_subject\"><span>one</span><b><span>nested</span></b>"
      "<span>two</span></h3>"
      "<h3 class=\"post_subject_x\"><span>no</span></h3>"
      "<div class=\"post_subject\"><span>no</span></div>"
      "<H3 CLASS=\"post_subject\"><SPAN>three</SPAN></H3>"
      "<div class=\"post_author\"><p><span>deep</span></p><span> 2023-01-02 03:04:05 </span>"
      "<span>x</span></div>");
  EXPECT_EQ(texts(doc.select_children("h3", "post_subject", "span")),
            (std::vector<std::string>{"one", "two", "three"}));
  // select accepts exactly the form "tag.class > child", with blanks optional around the
  // combinator and at either end. It gives the same result as select_children.
  EXPECT_EQ(texts(doc.select("h3.post_subject > span")),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(texts(doc.select("  div.post_author>span ")),
            (std::vector<std::string>{" 2023-01-02 03:04:05 ", "x"}));
  EXPECT_TRUE(doc.select("h3.missing > span").empty());

  // Every other form throws invalid_argument: a descendant combinator, no combinator, no tag, two
  // classes, a second level, a class as the child, and the empty string.
  for (const char* selector : {"div span", "h3.post_subject", "h3 > span", ".a > span",
                               "h3.a.b > span", "h3.a > span > b", "h3.a > .b", ""}) {
    EXPECT_THROW(doc.select(selector), std::invalid_argument) << selector;
  }
}

// text() joins the text of all descendants in order, with references decoded. Comments and br add
// nothing, and CRs, tabs and blanks are kept as they stand. Script text is taken raw, which gives
// "a<b", and &nbsp; becomes U+00A0.
TEST(HtmlQuery, TextJoinsDescendantTextWithReferencesDecoded) {
  Document doc = Document::parse(
      "<h3 class=\"post_subject\"><span>\r\n  Hello <b>bold &amp; <i>deep</i></b> "
      "&lt;tag&gt; &copy;<!-- not text --><br>\r\n\t</span><span></span></h3>"
      "<div class=\"post_article\"><script>a<b</script><p>x&nbsp;y</p></div>");
  std::vector<Element> spans = doc.select("h3.post_subject > span");
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].text(), "\r\n  Hello bold & deep <tag> \u00A9\r\n\t");
  EXPECT_EQ(spans[1].text(), "");
  std::optional<Element> body = doc.first("div", "class", "post_article");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->text(), "a<bx\u00A0y");
}

TEST(HtmlQuery, AttributeValuesAndClassesWithCarriageReturns) {
  // Each page is also parsed with a paragraph holding a form feed appended, and every result must
  // stay the same.
  for (std::string extra : {"", "<p>\f</p>"}) {
    Document doc = Document::parse(
        "<a class=\"one\r\nlist_subject\" title=\"a\r\nb\" href=\"/1\">x</a>"
        "<a title=\"a\r\nb\" href=\"/2\">y</a><a title=\"a\nb\" href=\"/3\">z</a>" +
        extra);
    // A CRLF inside a class attribute separates names like any other whitespace.
    EXPECT_EQ(hrefs(doc.all("a", "class", "list_subject")), std::vector<std::string>{"/1"})
        << extra;
    // Values are compared with their CRs kept. "a\r\nb" matches only the two values written with
    // CRLF, never the one written with a lone LF, so CRs are not turned into LF.
    EXPECT_EQ(hrefs(doc.all("a", "title", "a\r\nb")), (std::vector<std::string>{"/1", "/2"}))
        << extra;
    EXPECT_EQ(hrefs(doc.all("a", "title", "a\nb")), std::vector<std::string>{"/3"}) << extra;
    std::optional<Element> first = doc.first("a", "href", "/1");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->attribute("title"), "a\r\nb") << extra;
    EXPECT_EQ(first->attribute("class"), "one\r\nlist_subject") << extra;
  }
}

TEST(HtmlDocument, OutlivesMoves) {
  // A short page is held in the string's own small buffer; the tree must still point at it.
  Document moved = Document::parse("<p id=a>\r</p>");
  // The tree must survive both a move construction and a move assignment over a document that
  // holds a tree of its own.
  Document doc = std::move(moved);
  Document other = Document::parse("<p id=b></p>");
  other = std::move(doc);
  std::optional<Element> p = other.first("p", "id", "a");
  ASSERT_TRUE(p.has_value());
  // The lone CR in the text is kept, and the unquoted id comes back in double quotes.
  EXPECT_EQ(p->outer_html(), "<p id=\"a\">\r</p>");
}

// Only the six lower-case names h1 to h6 count. Upper case, other digits, longer names and the
// empty string do not.
TEST(HtmlQuery, HeadingsAreH1ToH6) {
  for (const char* tag : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
    EXPECT_TRUE(ferry::html::is_heading(tag)) << tag;
  }
  for (const char* tag : {"h0", "h7", "h", "h10", "hr", "H1", "head", "header", "th", ""}) {
    EXPECT_FALSE(ferry::html::is_heading(tag)) << tag;
  }
}

}  // namespace
