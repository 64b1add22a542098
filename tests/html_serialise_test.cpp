// The HTML layer: serialised form of an element, queries, text content, and carriage returns
// kept through parsing.

#include "platform/html.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/html_nesting.hpp"

namespace {

using ferry::html::Document;
using ferry::html::Element;

// A text that may hold NUL characters, from a string literal.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  // N - 1 drops the literal's closing NUL, and building from pointer and length keeps any NULs
  // inside the literal, where building from a plain const char* would stop at the first one.
  return std::string(literal, N - 1);
}

// Parses the whole page and returns the outer HTML of the first div whose class list holds
// post_article. When there is none it returns a marker string, so a lost article shows up as a
// readable mismatch in the expectation rather than as a dereference of an empty optional.
std::string body_of(const std::string& page) {
  Document doc = Document::parse(page);
  std::optional<Element> body = doc.first("div", "class", "post_article");
  if (!body) return "<no post_article>";
  return body->outer_html();
}

std::vector<std::string> hrefs(const std::vector<Element>& elements) {
  std::vector<std::string> out;
  for (const Element& e : elements) out.push_back(e.attribute("href").value_or("<none>"));
  return out;
}

// Collects text() of each element in the order given, for comparing query results as plain
// strings.
std::vector<std::string> texts(const std::vector<Element>& elements) {
  std::vector<std::string> out;
  for (const Element& e : elements) out.push_back(e.text());
  return out;
}

// One serialisation case: the page to parse, and the label printed with a failing expectation so
// the loop shows which case broke.
struct SerialiseCase {
  const char* what;
  std::string page;
  std::string expected;  // outer HTML of the first div.post_article
};

// Written with double quotes, as serialisation writes every attribute value, so the same prefix
// works for both the page and the expected output.
const std::string kOpen = "<div class=\"post_article\">";
const std::string kClose = "</div>";

// Pages without carriage returns.
const std::vector<SerialiseCase> kSerialiseCases = {
    {"references in text come out as characters, & < > as references",
     kOpen + "a &amp; b &lt;c&gt; &copy; x&nbsp;y &#x41;&#66; &copy2" + kClose,
     kOpen + "a &amp; b &lt;c&gt; \u00A9 x\u00A0y AB \u00A92" + kClose},
    {"references in attribute values",
     kOpen + "<a href=\"/p?a=1&amp;b=2&copy=3\" title=\"&lt;x&gt; &copy; &quot;\">l</a>" + kClose,
     kOpen + "<a href=\"/p?a=1&amp;b=2&amp;copy=3\" title='&lt;x&gt; \u00A9 \"'>l</a>" + kClose},
    {"quotes: only double, only single, both",
     kOpen + "<p title='say \"hi\"'>1</p><p title=\"it's\">2</p><p title='a \"b\" it&#39;s'>3</p>" +
         kClose,
     kOpen + "<p title='say \"hi\"'>1</p><p title=\"it's\">2</p>" +
         "<p title=\"a &quot;b&quot; it's\">3</p>" + kClose},
    {"class names joined by single blanks",
     "<div class=\"  post_article\t\textra \n more  \" id=\"b\"><p class=\" \t \">x</p></div>",
     "<div class=\"post_article extra more\" id=\"b\"><p class=\"\">x</p></div>"},
    {"end tags that the page leaves out are added", kOpen + "<p>one<p>two<ul><li>a<li>b</ul>",
     kOpen + "<p>one</p><p>two</p><ul><li>a</li><li>b</li></ul>" + kClose},
    {"void elements end in />, an attribute without value gets an empty one",
     kOpen + "<img src=\"a.png\"><br><br/><hr class=x><input type=text disabled>t" +
         "<video controls><source src=\"v.mp4\" type=\"video/mp4\"></video><wbr></br>" + kClose,
     kOpen +
         "<img src=\"a.png\"/><br/><br/><hr class=\"x\"/><input type=\"text\" disabled=\"\"/>t" +
         "<video controls=\"\"><source src=\"v.mp4\" type=\"video/mp4\"/></video><wbr/><br/>" +
         kClose},
    {"a self-closing non-void element is an open one", kOpen + "<span/>x" + kClose,
     kOpen + "<span>x</span>" + kClose},
    {"upper-case and unknown tags and attributes come out in lower case",
     "<DIV CLASS=\"post_article\" Data-X=\"Keep Case\"><IMG SRC=\"A.PNG\"><My-Tag Foo=1>t</My-Tag>"
     "<o:p></o:p></DIV>",
     "<div class=\"post_article\" data-x=\"Keep Case\"><img src=\"A.PNG\"/><my-tag foo=\"1\">t"
     "</my-tag><o:p></o:p></div>"},
    {"an unknown tag after an empty end tag", kOpen + "</><My-Tag a=\"1 2\">x</My-Tag>" + kClose,
     kOpen + "<my-tag a=\"1 2\">x</my-tag>" + kClose},
    {"script and style text as in the page",
     kOpen + "<script>if (a < b && c > d) x = \"&amp;\";</script>" +
         "<style>p > a::after { content: \"&lt;\"; }</style>&amp;" + kClose,
     kOpen + "<script>if (a < b && c > d) x = \"&amp;\";</script>" +
         "<style>p > a::after { content: \"&lt;\"; }</style>&amp;" + kClose},
    {"textarea and title text is escaped",
     kOpen + "<textarea>x &amp; <b></textarea><title>a<b</title>" + kClose,
     kOpen + "<textarea>x &amp; &lt;b&gt;</textarea><title>a&lt;b</title>" + kClose},
    {"comments as in the page", kOpen + "a<!-- note & <b> -->b<!---->" + kClose,
     kOpen + "a<!-- note & <b> -->b<!---->" + kClose},
    {"blanks and line breaks are not touched", kOpen + "\n  <p>a</p>\n\t<p> b  </p>\n\n" + kClose,
     kOpen + "\n  <p>a</p>\n\t<p> b  </p>\n\n" + kClose},
    {"the line break after <pre> and <textarea> that parsing drops is kept",
     kOpen + "<pre>\ncode\n</pre><pre>\n<b>x</b></pre><textarea>\n</textarea><pre>y</pre>" + kClose,
     kOpen + "<pre>\ncode\n</pre><pre>\n<b>x</b></pre><textarea>\n</textarea><pre>y</pre>" +
         kClose},
    {"tables gain tbody", kOpen + "<table><tr><td>1</td></tr></table>" + kClose,
     kOpen + "<table><tbody><tr><td>1</td></tr></tbody></table>" + kClose},
    {"svg elements are not void, names come out in lower case",
     kOpen + "<svg viewBox=\"0 0 1 1\" xmlns:xlink=\"x\"><path d=\"M0\"/>" +
         "<use xlink:href=\"#a\"/><foreignObject></foreignObject></svg>" + kClose,
     kOpen + "<svg viewbox=\"0 0 1 1\" xmlns:xlink=\"x\"><path d=\"M0\"></path>" +
         "<use xlink:href=\"#a\"></use><foreignobject></foreignobject></svg>" + kClose},
    {"NUL characters", kOpen + bytes("a\0b<img alt=\"x\0y\">") + kClose,
     kOpen + "ab<img alt=\"x\uFFFDy\"/>" + kClose},
    {"the first of repeated attributes", kOpen + "<p id=a ID=b>x</p>" + kClose,
     kOpen + "<p id=\"a\">x</p>" + kClose},
};

// EXPECT rather than ASSERT, so every case runs and each failure is reported under its own label.
TEST(HtmlSerialise, WritesTheBodyForm) {
  for (const SerialiseCase& c : kSerialiseCases) {
    EXPECT_EQ(body_of(c.page), c.expected) << c.what;
  }
}

// Pages with carriage returns. Each is also parsed with a form feed in front: the page then
// takes the other way of keeping its CRs, which must give the same body.
const std::vector<SerialiseCase> kCarriageReturnCases = {
    {"CRLF and lone CR in text", kOpen + "\r\n<p>a\r\nb\rc &amp;\r\n</p>\r\n\r\n" + kClose,
     kOpen + "\r\n<p>a\r\nb\rc &amp;\r\n</p>\r\n\r\n" + kClose},
    {"CR in attribute values", kOpen + "<img alt=\"x\r\ny\" title='\r' src=\"a\">" + kClose,
     kOpen + "<img alt=\"x\r\ny\" title=\"\r\" src=\"a\"/>" + kClose},
    {"CR between attributes is tag syntax",
     kOpen + "<img\r\nsrc=\"a.png\"\r\nalt=b\r\n\r\n/><p\rclass=q\r>x</p\r\n>" + kClose,
     kOpen + "<img src=\"a.png\" alt=\"b\"/><p class=\"q\">x</p>" + kClose},
    {"CR in comments, script and style",
     kOpen +
         "<!--a\r\nb\r--><script>x\r\nif (a < b && c)\r\n</script\r\n><style>\r\np{}\r</style>" +
         kClose,
     kOpen + "<!--a\r\nb\r--><script>x\r\nif (a < b && c)\r\n</script><style>\r\np{}\r</style>" +
         kClose},
    {"CR in a class attribute separates names",
     "<div\r\nclass=\"big\r\npost_article\rx\"\r\n>y</div>",
     "<div class=\"big post_article x\">y</div>"},
    {"CRLF between table tags stays where it is",
     kOpen + "<table>\r\n<tr>\r\n<td>x</td>\r\n</tr>\r\n</table>" + kClose,
     kOpen + "<table>\r\n<tbody><tr>\r\n<td>x</td>\r\n</tr>\r\n</tbody></table>" + kClose},
    {"CRLF after pre and textarea",
     kOpen + "<pre>\r\ncode</pre><textarea>\r\nt</textarea>" + kClose,
     kOpen + "<pre>\r\ncode</pre><textarea>\r\nt</textarea>" + kClose},
    {"CRLF after pre before an element",
     kOpen + "<pre>\r\n<b>x</b></pre><pre>\r\n\r\n</pre>" + kClose,
     kOpen + "<pre>\r\n<b>x</b></pre><pre>\r\n\r\n</pre>" + kClose},
    {"CR in a title element and in an RCDATA end tag",
     kOpen + "<title>a\r\n&amp;</title\r\n>b" + kClose,
     kOpen + "<title>a\r\n&amp;</title>b" + kClose},
    {"CR in a script that holds script-like text",
     kOpen + "<script><!--<script>\r\n</script>\r\n--></script\r>\r\n<img\r\nsrc=a>" + kClose,
     kOpen + "<script><!--<script>\r\n</script>\r\n--></script>\r\n<img src=\"a\"/>" + kClose},
    {"CR in svg content", kOpen + "<svg>\r\n<style>\r\n<g\r\nid=\"q\r\"/></style></svg>" + kClose,
     kOpen + "<svg>\r\n<style>\r\n<g id=\"q\r\"></g></style></svg>" + kClose},
    {"a page's own private-use characters survive",
     kOpen + "\uE00D&#xE00E;\r\n\uE00F&#57360;\r" + kClose,
     kOpen + "\uE00D\uE00E\r\n\uE00F\uE010\r" + kClose},
    {"an unterminated comment runs to the end", kOpen + "a<!-- b\r\nc",
     kOpen + "a<!-- b\r\nc-->" + kClose},
    {"an unterminated tag is dropped", kOpen + "a\r\n<img src=\"x\r\n", kOpen + "a\r\n" + kClose},
};

// The form-feed paragraph sits in front of the article div, outside it, so the expected body is
// the same string in both runs.
TEST(HtmlSerialise, KeepsCarriageReturns) {
  for (const SerialiseCase& c : kCarriageReturnCases) {
    EXPECT_EQ(body_of(c.page), c.expected) << c.what;
    EXPECT_EQ(body_of("<p>\f</p>" + c.page), c.expected) << c.what << " (page with a form feed)";
  }
}

// The page holds both literal form feeds and CRs, inside text and inside an attribute value; none
// may be mistaken for the form feed that switches how CRs are kept.
TEST(HtmlSerialise, KeepsFormFeedsOfThePage) {
  // A page's own form feeds stay form feeds, also next to CRs and as references.
  EXPECT_EQ(body_of(kOpen + "a\fb\r\n<p title=\"\f\r\">&#12;x\r</p>\f\r\n" + kClose),
            kOpen + "a\fb\r\n<p title=\"\f\r\">\fx\r</p>\f\r\n" + kClose);
  // The hex reference &#x0c; decodes to a form feed just as the decimal one above does.
  EXPECT_EQ(body_of(kOpen + "&#x0c;-\r\n" + kClose), kOpen + "\f-\r\n" + kClose);
}

// Every page breaks off inside some construct (tag, reference, comment, raw text, CDATA, NULs, a
// private-use character). Each one must parse and be queried without throwing, and must yield only
// the articles listed below.
TEST(HtmlSerialise, SurvivesHostileInput) {
  const std::vector<std::string> pages = {
      "<",
      "</",
      "<!",
      "<!-",
      "<!--",
      "<?",
      "&",
      "&#",
      "&#x",
      "&#x;",
      "&#99999999999;",
      "<div class=\"post_article\"><img src=\"a",
      "<div class='post_article'\r",
      "<script>\r",
      "<script><!--<script>\r",
      "<style>\r\n",
      "<textarea>\r",
      "<plaintext>\r\n<b>",
      "<svg><![CDATA[\r\n",
      "<!DOCTYPE\r\nhtml",
      "<a b=\r\n",
      "<a b='\r",
      bytes("<div class=post_article>\0\r\n\0<p \0=\0>\r\0"),
      "\f\r<\r<!--\r",
      "<![CDATA[\r\n]]>\f",
      "\xEE\x80\x8D\r\f",
  };
  // The article elements each page yields: none, but where a page opens one before the text
  // breaks off. (gumbo reads an attribute name that is a NUL as an empty name.)
  const std::map<std::string, std::vector<std::string>> articles = {
      {"<div class=\"post_article\"><img src=\"a", {"<div class=\"post_article\"></div>"}},
      {bytes("<div class=post_article>\0\r\n\0<p \0=\0>\r\0"),
       {"<div class=\"post_article\">\r\n<p =\"\xEF\xBF\xBD\">\r</p></div>"}},
  };
  // all() gathers every matching article, so a page that wrongly produced a second article div
  // would also fail.
  for (const std::string& page : pages) {
    Document doc = Document::parse(page);
    std::vector<std::string> found;
    for (const Element& e : doc.all("div", "class", "post_article")) {
      found.push_back(e.outer_html());
    }
    // Pages absent from the map must yield no article at all.
    auto expected = articles.find(page);
    EXPECT_EQ(found, expected == articles.end() ? std::vector<std::string>{} : expected->second)
        << ::testing::PrintToString(page);
  }
  // NULs in ordinary text are dropped while the CRLF between them is kept as it stands.
  EXPECT_EQ(body_of(bytes("<div class=post_article>\0\r\n\0</div>")),
            "<div class=\"post_article\">\r\n</div>");
}

// The page with every CRLF and every lone CR turned into LF, as HTML parsing reads it.
std::string line_feeds_only(const std::string& text) {
  // Example: "a\r\nb\rc" becomes "a\nb\nc". A CR followed by LF adds nothing, and the LF is copied
  // on the next step. A lone CR, including one at the very end, becomes an LF.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

// Drops every CR and LF, for comparisons where only the structure and the other characters matter.
// std::erase on a string needs C++20.
std::string without_line_breaks(std::string text) {
  std::erase(text, '\r');
  std::erase(text, '\n');
  return text;
}

// Keeping CRs must never change the tree: a page parses to the same elements and text as the
// page with its CRs turned into LF. Checked on pages made of random pieces of tricky markup.
TEST(HtmlSerialise, KeepingCarriageReturnsLeavesTheTreeAlone) {
  // No CDATA: gumbo aborts on some CDATA sections in svg inside tables. No pre or textarea:
  // there the kept line break after the start tag may land inside a repaired inline element.
  const std::vector<std::string> pieces = {"<div>",
                                           "</div>",
                                           "<p>",
                                           "<table>",
                                           "<tr>",
                                           "<td>",
                                           "</td>",
                                           "</table>",
                                           "<script>",
                                           "</script>",
                                           "<style>",
                                           "</style>",
                                           "<!--",
                                           "-->",
                                           "<svg>",
                                           "</svg>",
                                           "<title>",
                                           "</title>",
                                           "<img",
                                           " src=",
                                           "\"",
                                           "'",
                                           ">",
                                           "/>",
                                           "\r",
                                           "\r\n",
                                           "\r\n",
                                           " ",
                                           "x",
                                           "&amp;",
                                           "&#32;",
                                           "<!--<script>",
                                           "<b>",
                                           "</b>",
                                           "</x>",
                                           "<select>",
                                           "<option>",
                                           "<math>",
                                           "\t",
                                           "=",
                                           "<",
                                           "</",
                                           "<!DOCTYPE html>",
                                           "<colgroup>",
                                           "<col>",
                                           "<head>",
                                           "</head>",
                                           "</body>",
                                           "</html>",
                                           "<li>",
                                           "<ul>",
                                           "<xmp>",
                                           "</xmp>",
                                           "<iframe>",
                                           "</iframe>",
                                           "<foreignObject>",
                                           "<desc>",
                                           "<mi>",
                                           "&Tab;",
                                           "<a",
                                           " class='",
                                           "<?x",
                                           "<!x",
                                           "-",
                                           "--",
                                           "!",
                                           "\uE00D"};
  // A fixed seed makes every run build the same pages, so the page printed with a failure can be
  // reproduced.
  std::mt19937 random(20240501);
  // The second pass puts a form feed right after the body start tag, which sends the page down the
  // other way of keeping CRs.
  for (bool form_feed : {false, true}) {
    for (int k = 0; k < 3000; ++k) {
      // The body carries class=b so first() can find it with the same attribute query the other
      // tests use.
      std::string page = form_feed ? "<body class=b>\f" : "<body class=b>";
      // Each page has 1 to 40 pieces chosen at random, repeats allowed. "\r\n" appears twice in
      // the list, so it is drawn twice as often.
      for (int n = 1 + static_cast<int>(random() % 40); n > 0; --n) {
        page += pieces[random() % pieces.size()];
      }
      // Serialises the body element, or returns a marker if the page has none, so the two sides
      // still compare as strings.
      auto serialised = [](const std::string& text) {
        Document doc = Document::parse(text);
        std::optional<Element> body = doc.first("body", "class", "b");
        return body ? body->outer_html() : "<no body>";
      };
      // Both sides are normalised after serialising. The kept output holds CRs, while the page
      // already turned to LFs holds none, so only the tree and the text can differ.
      std::string kept = line_feeds_only(serialised(page));
      std::string parsed = line_feeds_only(serialised(line_feeds_only(page)));
      if (form_feed) {  // this way loses some CRs by design, but never changes the tree
        // Stripping every line break leaves the element structure and all other text to be
        // compared.
        kept = without_line_breaks(kept);
        parsed = without_line_breaks(parsed);
      }
      // ASSERT stops at the first bad page, which is printed whole for reproduction.
      ASSERT_EQ(kept, parsed) << (form_feed ? "with a form feed: " : "") << page;
    }
  }
}

// first() and all() match on tag and attribute name without regard to case, but compare the
// attribute value exactly.
TEST(HtmlQuery, FirstAndAllByAttribute) {
  Document doc = Document::parse(
      "<form><input name=\"_csrf\" value=\"t1\"><INPUT NAME=\"_csrf\" VALUE=\"t2\">"
      "<input name=\"_CSRF\" value=\"t3\"><input name=\"_csrf \" value=\"t4\">"
      "<input id=\"endPagePo\" value=\"&#51;\"><input id=\"endPagePo\"></form>");
  // first() returns the earliest match in document order, the t1 input.
  std::optional<Element> csrf = doc.first("input", "name", "_csrf");
  ASSERT_TRUE(csrf.has_value());
  EXPECT_EQ(csrf->attribute("value"), "t1");
  // Attribute lookup on an element also ignores the case of the name.
  EXPECT_EQ(csrf->attribute("VALUE"), "t1");
  // A missing attribute gives std::nullopt rather than an empty string.
  EXPECT_EQ(csrf->attribute("title"), std::nullopt);
  EXPECT_EQ(csrf->tag(), "input");

  std::vector<std::string> values;
  // "_CSRF" differs in case and "_csrf " has a trailing blank, so only the first two inputs match,
  // although the query's own tag and attribute names are in mixed case.
  for (const Element& e : doc.all("INPUT", "Name", "_csrf"))
    values.push_back(*e.attribute("value"));
  EXPECT_EQ(values, (std::vector<std::string>{"t1", "t2"}));

  std::optional<Element> pages = doc.first("input", "id", "endPagePo");
  ASSERT_TRUE(pages.has_value());
  // The value is returned decoded: the reference &#51; comes back as the character 3.
  EXPECT_EQ(pages->attribute("value"), "3");
  // The second endPagePo input has no value but still matches, because the query tests only id.
  EXPECT_EQ(doc.all("input", "id", "endPagePo").size(), 2u);

  EXPECT_FALSE(doc.first("input", "name", "missing").has_value());
  EXPECT_FALSE(doc.first("a", "name", "_csrf").has_value());
  EXPECT_TRUE(doc.all("input", "class", "x").empty());
}

// The class query splits the attribute into whole names and compares each exactly, with case.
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
  // found[1] is the /2 anchor; has_class also compares whole names, so the prefix "list" and the
  // empty name match nothing.
  EXPECT_TRUE(found[1].has_class("y"));
  EXPECT_FALSE(found[1].has_class("list"));
  EXPECT_FALSE(found[1].has_class(""));
}

// Only direct span children of h3 elements with class post_subject are taken, in document order.
TEST(HtmlQuery, ChildCombinatorTakesDirectChildrenOnly) {
  Document doc = Document::parse(
      "<h3 class=\"title post_subject\"><span>one</span><b><span>nested</span></b>"
      "<span>two</span></h3>"
      "<h3 class=\"post_subject_x\"><span>no</span></h3>"
      "<div class=\"post_subject\"><span>no</span></div>"
      "<H3 CLASS=\"post_subject\"><SPAN>three</SPAN></H3>"
      "<div class=\"post_author\"><p><span>deep</span></p><span> 2023-01-02 03:04:05 </span>"
      "<span>x</span></div>");
  // The span nested inside <b> is skipped, as are the h3 with post_subject_x and the div with
  // post_subject. Upper-case tags still match.
  EXPECT_EQ(texts(doc.select_children("h3", "post_subject", "span")),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(texts(doc.select("h3.post_subject > span")),
            (std::vector<std::string>{"one", "two", "three"}));
  // Blanks around the selector and a > without blanks are accepted; the span inside <p> is not a
  // direct child and is left out.
  EXPECT_EQ(texts(doc.select("  div.post_author>span ")),
            (std::vector<std::string>{" 2023-01-02 03:04:05 ", "x"}));
  // An unmatched selector gives an empty vector, not an exception.
  EXPECT_TRUE(doc.select("h3.missing > span").empty());

  // Only the form "tag.class > tag" is accepted. A descendant space, no child part, a missing tag,
  // two classes, a third level, a class-only child and the empty string all throw.
  for (const char* selector : {"div span", "h3.post_subject", "h3 > span", ".a > span",
                               "h3.a.b > span", "h3.a > span > b", "h3.a > .b", ""}) {
    EXPECT_THROW(doc.select(selector), std::invalid_argument) << selector;
  }
}

// text() joins descendant text in document order: references decoded, comments skipped, <br>
// adding nothing, and the CRs of the page kept.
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
  // Script content counts as text and stays raw, so "a<b" comes through undecoded, followed by the
  // paragraph's text with &nbsp; decoded.
  EXPECT_EQ(body->text(), "a<bx\u00A0y");
}

// Run once plainly and once with the form-feed paragraph, so both ways of keeping CRs must give
// the same answers.
TEST(HtmlQuery, AttributeValuesAndClassesWithCarriageReturns) {
  for (std::string extra : {"", "<p>\f</p>"}) {
    Document doc = Document::parse(
        "<a class=\"one\r\nlist_subject\" title=\"a\r\nb\" href=\"/1\">x</a>"
        "<a title=\"a\r\nb\" href=\"/2\">y</a><a title=\"a\nb\" href=\"/3\">z</a>" +
        extra);
    // A CRLF inside the class value separates names just as a blank does.
    EXPECT_EQ(hrefs(doc.all("a", "class", "list_subject")), std::vector<std::string>{"/1"})
        << extra;
    // Values are compared exactly and keep their CRs, so "a\r\nb" matches /1 and /2 but not /3,
    // whose value holds a bare LF.
    EXPECT_EQ(hrefs(doc.all("a", "title", "a\r\nb")), (std::vector<std::string>{"/1", "/2"}))
        << extra;
    EXPECT_EQ(hrefs(doc.all("a", "title", "a\nb")), std::vector<std::string>{"/3"}) << extra;
    std::optional<Element> first = doc.first("a", "href", "/1");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->attribute("title"), "a\r\nb") << extra;
    EXPECT_EQ(first->attribute("class"), "one\r\nlist_subject") << extra;
  }
}

// A move must leave the tree pointing at storage that still exists in the moved-to document.
TEST(HtmlDocument, OutlivesMoves) {
  // A short page is held in the string's own small buffer; the tree must still point at it.
  Document moved = Document::parse("<p id=a>\r</p>");
  Document doc = std::move(moved);
  Document other = Document::parse("<p id=b></p>");
  // Move assignment over a document that already holds another page; the old page must not take
  // the moved tree with it.
  other = std::move(doc);
  std::optional<Element> p = other.first("p", "id", "a");
  ASSERT_TRUE(p.has_value());
  // The kept CR in the output shows the page text travelled with the tree.
  EXPECT_EQ(p->outer_html(), "<p id=\"a\">\r</p>");
}

}  // namespace

// Nesting: the estimate before parsing, and the limit on both sides of it.
namespace nesting {

using ferry::html::kMaxNesting;
using ferry::html::ParseError;
using ferry::html::detail::estimate_nesting;

// Reserving the full size first avoids regrowing the string for large repeat counts.
std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Returns the ParseError message, or "(parsed)" on success. Any other exception type propagates
// and fails the test.
std::string parse_error(const std::string& page) {
  try {
    Document::parse(page);
  } catch (const ParseError& e) {
    return e.what();
  }
  return "(parsed)";
}

// estimate_nesting scans the page without parsing it and returns the deepest count of open
// elements it predicts.
TEST(HtmlNesting, EstimateFollowsTheParser) {
  const std::size_t n = 5000;
  struct Case {
    std::string name;
    std::string page;
    std::size_t depth;  // the estimate
  };
  // Worked case: "<div>" plus 50 span-and-i pairs reaches 1 + 100 = 101; </div> closes all of
  // them, and the later div only reaches 1. For nested tables each "<table><td>" adds table,
  // tbody, tr and td, so 10 repeats give 40.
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
  // SCOPED_TRACE labels any failure inside the loop with the case name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // kMaxNesting is passed as the limit; every case stays at or below it, so the exact depth is
    // expected.
    EXPECT_EQ(estimate_nesting(c.page, kMaxNesting), c.depth);
  }
  // Counting stops past the limit.
  EXPECT_EQ(estimate_nesting(repeat("<div>", 100000), 10), 11u);
}

// Each piece is repeated up to the limit and then one step past it, so both sides of the boundary
// are checked.
TEST(HtmlNesting, DeepPagesFailBeforeParsing) {
  const std::string limit = std::to_string(kMaxNesting);
  // At the limit a page parses; one level more fails.
  for (const std::string& piece : {std::string("<div>"), std::string("<span>"),
                                   std::string("<svg>"), std::string("<table><tr><td>")}) {
    SCOPED_TRACE(piece);
    // Each "<table><tr><td>" opens four elements once the parser adds tbody.
    const std::size_t per_piece = piece == "<table><tr><td>" ? 4 : 1;  // with the tbody
    // Integer division, so n pieces never exceed the limit while n + 1 pieces do.
    const std::size_t n = kMaxNesting / per_piece;
    EXPECT_EQ(parse_error(repeat(piece, n) + "deepest"), "(parsed)");
    EXPECT_EQ(parse_error(repeat(piece, n + 1) + "x"),
              "the page nests its elements more than " + limit +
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
  // The p plus kMaxNesting - 1 bold elements make the estimate exactly kMaxNesting, which still
  // passes the check before parsing.
  for (std::size_t i = 0; i + 1 < kMaxNesting; ++i) page += "<b id=" + std::to_string(i) + ">";
  // After </p> the parser reopens every bold element for "x", and the ten spans go on top, so the
  // real tree passes the limit that the estimate did not.
  page += "</p>x" + repeat("<span>", 10);
  // Confirms the page gets past the estimate, so the error below can only come from the check on
  // the parsed tree.
  ASSERT_EQ(estimate_nesting(page, kMaxNesting), kMaxNesting);
  EXPECT_EQ(parse_error(page), "the page nests its elements more than " +
                                   std::to_string(kMaxNesting) +
                                   " deep (the limit of open elements); it is not parsed");
}

// Formatting elements left open are reopened for every paragraph after them: a page of 40 KB
// would make millions of elements, shallow enough for the depth limit. The parser's allocations
// are held to a budget instead, which ordinary pages stay far below.
TEST(HtmlNesting, APageThatMultipliesElementsFails) {
  // The p is followed by 2500 bold elements with distinct ids, all left open.
  std::string page = "<p>";
  for (int i = 0; i < 2500; ++i) page += "<b id=" + std::to_string(i) + ">";
  page += repeat("<p>x", 900);
  // The depth check must pass, so the failure below can only come from the allocation budget.
  ASSERT_LE(estimate_nesting(page, kMaxNesting), kMaxNesting);
  // The message's figure is 64 MiB plus 32 bytes per page byte, in whole MiB. This page is 3 +
  // 26390 + 3600 = 29993 bytes, and 29993 * 32 >> 20 is 0, so the text reads 64.
  const std::string budget = std::to_string((64u << 20 >> 20) + (page.size() * 32 >> 20));
  EXPECT_EQ(parse_error(page), "the page would make the HTML parser allocate more than " + budget +
                                   " MiB (it reopens elements left open far too often); it is "
                                   "not parsed");

  // The same markup with a few formatting elements left open, and a large ordinary page.
  std::string few = "<p><b id=1><i><u>" + repeat("<p>x", 20000);
  EXPECT_EQ(parse_error(few), "(parsed)");
  // A page of 20000 ordinary blocks, each closing what it opens, must also parse.
  std::string large = repeat(
      "<div class=\"post\"><p>Some <b>text</b> and <a href=\"/x\">a "
      "link</a></p><img src=\"/a.png\"></div>\n",
      20000);
  EXPECT_EQ(parse_error(large), "(parsed)");
}

// The parser asserts (and aborts) on a CDATA section in an SVG or MathML element that holds HTML
// inside a table when text follows it. Such a page fails; the process goes on.
TEST(HtmlNesting, APageOnWhichTheParserAbortsFails) {
  // Each page puts a CDATA section inside svg title, desc or foreignObject, or math mi, within a
  // table, and then text follows.
  const std::vector<std::string> aborting = {
      "<table><svg><title><![CDATA[x]]> ",
      "<table><svg><title><![CDATA[x]]>\r\n",  // the CR becomes a form feed before parsing
      "<table><svg><title><![CDATA[x]]>y",
      "<html><body><div><table><svg><desc><![CDATA[x]]>\n</desc></svg></table></div>",
      "<table><tbody><tr><math><mi><![CDATA[1]]> </mi></math></tr></tbody></table>",
      "<table><svg><foreignObject><![CDATA[x]]>&#32;",
  };
  // Each page must come back as the ParseError, not end the test process.
  for (const std::string& page : aborting) {
    SCOPED_TRACE(page);
    EXPECT_EQ(parse_error(page),
              "the HTML parser aborts on the page (a CDATA section inside SVG or MathML in a "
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
  // These must parse, so the guard against the abort does not reject them.
  for (const std::string& page : fine) {
    SCOPED_TRACE(page);
    EXPECT_EQ(parse_error(page), "(parsed)");
  }
  // The last page's CDATA section is written back as CDATA, with its "<" left unescaped.
  EXPECT_EQ(Document::parse(fine.back()).first("div", "class", "post_article")->outer_html(),
            "<div class=\"post_article\"><svg><![CDATA[a < b]]></svg></div>");
}

}  // namespace nesting
