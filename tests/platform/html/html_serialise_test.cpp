// The HTML layer's serialised form of an element: the body form, carriage returns and form feeds
// kept through parsing, and hostile pages.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/html/html.hpp"

namespace {

using ferry::html::Document;
using ferry::html::Element;

// A text that may hold NUL characters, from a string literal.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  // Taking N - 1 characters drops only the literal's terminating NUL. Embedded NULs are kept,
  // whereas constructing from a plain const char* would stop at the first one.
  return std::string(literal, N - 1);
}

// Gives the outer HTML of the first div.post_article. A page without one yields a marker string,
// so the failure shows up as an unequal comparison instead of a dereference of an empty optional.
std::string body_of(const std::string& page) {
  Document doc = Document::parse(page);
  std::optional<Element> body = doc.first("div", "class", "post_article");
  if (!body) return "<no post_article>";
  return body->outer_html();
}

// One page and the exact serialised article it must give. The description is printed when a
// comparison fails.
struct SerialiseCase {
  const char* what;
  std::string page;
  std::string expected;  // outer HTML of the first div.post_article
};

// The exact form in which the article's start and end tags serialise. Most pages and their
// expectations wrap their content in these two strings.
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

// Each page of kSerialiseCases is compared whole with its expected article.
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

// Text of our own put into a page: every character that could end a text, a value in either
// quotes or a comment is a reference, and everything else (UTF-8 included) is left as it is.
TEST(HtmlSerialise, EscapeMakesTextSafeInTextAndInEitherQuotes) {
  // escape turns & < > " and ' into references and leaves all other bytes, UTF-8 included,
  // unchanged. The cases show that an existing reference is escaped again (&amp; becomes
  // &amp;amp;), and that "-->" loses only its >.
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"", ""},
      {"plain 한글 text", "plain 한글 text"},
      {"a & b", "a &amp; b"},
      {"<script>", "&lt;script&gt;"},
      {"\"double\" 'single'", "&quot;double&quot; &#39;single&#39;"},
      {"--> end of a comment", "--&gt; end of a comment"},
      {"&amp; already", "&amp;amp; already"},
  };
  for (const Case& c : cases) EXPECT_EQ(ferry::html::escape(c.text), c.escaped) << c.text;
}

// A rewrite may leave attributes out and write markup of its own in place of an element (its
// children are then not visited), alongside the values it changes and adds.
TEST(HtmlSerialise, ARewriteDropsAttributesAndReplacesElements) {
  // The img carries two attributes to drop and an upper-case ALT. Two elements with class block
  // are to be replaced: a span holding children of its own, and an i holding only a CRLF.
  const std::string page =
      kOpen +
      "<p>a<img src=\"x.png\" srcset=\"x2.png 2x\" ALT=\"q\" sizes=\"1px\"></p>"
      "<span class=\"block\"><b>old</b><img src=\"in.png\"></span>"
      "<i class=\"block\">\r\n</i>" +
      kClose;
  Document doc = Document::parse(page);
  // Counts the calls to replaced that return markup. It is reset for each case and must come to 2,
  // once for each block element.
  int replacements = 0;
  ferry::html::Rewrite rewrite;
  // Returning true leaves that attribute out of the output. Here only srcset and sizes on an img
  // are dropped.
  rewrite.dropped = [](const Element& element, std::string_view name) {
    return element.tag() == "img" && (name == "srcset" || name == "sizes");
  };
  // The returned markup is written as it stands in place of the whole element, unescaped: "&
  // <raw>" appears literally in the expected output. nullopt serialises the element as usual.
  rewrite.replaced = [&replacements](const Element& element) -> std::optional<std::string> {
    if (!element.has_class("block")) return std::nullopt;
    ++replacements;
    return "<figure>" + element.tag() + " & <raw></figure>";
  };
  // Both cases share one Rewrite, and only the second sets the attribute callback, so their order
  // matters. The first case runs before any value is changed, and the second keeps the first's
  // drop and replace callbacks.
  struct Case {
    const char* what;
    bool with_attribute;
    std::string expected;
  } cases[] = {
      {"dropped and replaced", false,
       kOpen +
           "<p>a<img src=\"x.png\" alt=\"q\"/></p><figure>span & <raw></figure>"
           "<figure>i & <raw></figure>" +
           kClose},
      {"with changed values too", true,
       kOpen +
           "<p>a<img src=\"/up/x.png\" alt=\"q\"/></p><figure>span & <raw></figure>"
           "<figure>i & <raw></figure>" +
           kClose},
  };
  for (const Case& c : cases) {
    replacements = 0;
    if (c.with_attribute) {
      // Returns the new value of an attribute, or nullopt to keep the value from the page. Here
      // only src gains the "/up/" prefix, giving "/up/x.png".
      rewrite.attribute = [](const Element&, std::string_view name,
                             const std::string& value) -> std::optional<std::string> {
        if (name == "src") return "/up/" + value;
        return std::nullopt;
      };
    }
    // Calling outer_html with the Rewrite, starting from the article element.
    EXPECT_EQ(doc.first("div", "class", "post_article")->outer_html(rewrite), c.expected) << c.what;
    EXPECT_EQ(replacements, 2) << c.what;
  }
  // The root itself may be replaced.
  EXPECT_EQ(doc.first("span", "class", "block")->outer_html(rewrite),
            "<figure>span & <raw></figure>");
}

// Each page is serialised twice: once as it is, and once after a paragraph holding a form feed,
// which makes the page take the other way of keeping CRs. Both must give the same expected
// article.
TEST(HtmlSerialise, KeepsCarriageReturns) {
  for (const SerialiseCase& c : kCarriageReturnCases) {
    EXPECT_EQ(body_of(c.page), c.expected) << c.what;
    EXPECT_EQ(body_of("<p>\f</p>" + c.page), c.expected) << c.what << " (page with a form feed)";
  }
}

// Form feeds are kept as they stand in text and attribute values, next to CRs. The references
// &#12; and &#x0c; also come out as real form feed characters.
TEST(HtmlSerialise, KeepsFormFeedsOfThePage) {
  // A page's own form feeds stay form feeds, also next to CRs and as references.
  EXPECT_EQ(body_of(kOpen + "a\fb\r\n<p title=\"\f\r\">&#12;x\r</p>\f\r\n" + kClose),
            kOpen + "a\fb\r\n<p title=\"\f\r\">\fx\r</p>\f\r\n" + kClose);
  EXPECT_EQ(body_of(kOpen + "&#x0c;-\r\n" + kClose), kOpen + "\f-\r\n" + kClose);
}

// Every page here is cut off mid-token or holds NULs, CRs or form feeds in awkward places. Each
// must parse without throwing.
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
  // Collects the outer HTML of every div.post_article the page yields, in document order.
  for (const std::string& page : pages) {
    Document doc = Document::parse(page);
    std::vector<std::string> found;
    for (const Element& e : doc.all("div", "class", "post_article")) {
      found.push_back(e.outer_html());
    }
    auto expected = articles.find(page);
    // Any page not listed in the map must yield no article at all. PrintToString shows the page
    // with its NULs and CRs escaped in the failure message.
    EXPECT_EQ(found, expected == articles.end() ? std::vector<std::string>{} : expected->second)
        << ::testing::PrintToString(page);
  }
  // The NULs in the text are dropped while the CRLF between them is kept.
  EXPECT_EQ(body_of(bytes("<div class=post_article>\0\r\n\0</div>")),
            "<div class=\"post_article\">\r\n</div>");
}

// The page with every CRLF and every lone CR turned into LF, as HTML parsing reads it.
std::string line_feeds_only(const std::string& text) {
  // A CR followed by an LF is skipped, and the LF is copied on the next step. A lone CR, including
  // one at the very end, becomes an LF. For example, "a\r\nb\rc" gives "a\nb\nc".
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

// Removes every CR and LF, for comparisons in which line breaks may legitimately differ.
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
  // The fixed seed makes every run build the same pages, so a failure can be reproduced from the
  // printed page. Each of the two variants builds 3000 pages.
  std::mt19937 random(20240501);
  for (bool form_feed : {false, true}) {
    for (int k = 0; k < 3000; ++k) {
      // The body with class b gives every page a fixed element to serialise. The form-feed variant
      // puts a form feed directly after it, which switches the page to the other way of keeping
      // CRs.
      std::string page = form_feed ? "<body class=b>\f" : "<body class=b>";
      // Each page joins between 1 and 40 pieces, chosen with repetition.
      for (int n = 1 + static_cast<int>(random() % 40); n > 0; --n) {
        page += pieces[random() % pieces.size()];
      }
      // Gives the outer HTML of the marked body, or a marker string if it is not found, so a
      // missing body still compares.
      auto serialised = [](const std::string& text) {
        Document doc = Document::parse(text);
        std::optional<Element> body = doc.first("body", "class", "b");
        return body ? body->outer_html() : "<no body>";
      };
      // kept parses the page as written, CRs included. parsed parses the page after its CRs have
      // already been turned into LF. Normalising both outputs the same way leaves only differences
      // in the tree itself.
      std::string kept = line_feeds_only(serialised(page));
      std::string parsed = line_feeds_only(serialised(line_feeds_only(page)));
      if (form_feed) {  // this way loses some CRs by design, but never changes the tree
        kept = without_line_breaks(kept);
        parsed = without_line_breaks(parsed);
      }
      // ASSERT stops at the first page that differs and prints it, so one failure does not flood
      // the output with thousands of reports.
      ASSERT_EQ(kept, parsed) << (form_feed ? "with a form feed: " : "") << page;
    }
  }
}

}  // namespace
