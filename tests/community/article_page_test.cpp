// Reading an article page's text into a record (title, body, time of posting), without a server:
// the title spans, the forms of the time of posting, the body element, and what a page lacking
// one of them says.
#include "community/article_page.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/community_site.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

using community::parse_article;

// This is the address used in every failure text, quoted after "the article page".
const std::string kUrl = "https://www.clien.net/service/board/park/18000000";
const std::string kWhere = "page: the article page " + kUrl;
// 2023-05-01 12:34:56 in Seoul is 03:34:56 UTC. That is 1682899200 (the UTC midnight) plus 12896
// seconds.
constexpr long long kPosted = 1682912096;  // 2023-05-01 12:34:56 in Seoul

// Builds an article page with the given title spans, time text and body, using the default values
// unless others are passed.
std::string page(std::vector<std::string> titles = {"[잡담]", "제주 여행기"},
                 std::string time = "2023-05-01 12:34:56", std::string body = "<p>글</p>") {
  return CommunitySite::article_page(
      {"/service/board/park/18000000", std::move(titles), std::move(time), std::move(body)});
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  // Throwing here keeps a case that failed to change its page from passing unnoticed.
  if (at == std::string::npos) throw std::logic_error("no '" + from + "' in the page");
  return text.replace(at, from.size(), to);
}

// "page: message" of the failure reading `text` at `url`.
std::string failure_of(const std::string& text, const std::string& url = kUrl) {
  // Parses `text` and returns the failure it raises, using the general helper from the testing
  // namespace.
  return testing::failure_of([&] { parse_article(text, url); });
}

class ArticlePage : public ::testing::Test {
 protected:
  // Dates on the page are read as local time, so every test runs in Seoul.
  ScopedTimeZone seoul{"Asia/Seoul"};  // the site shows Korean time
};

TEST_F(ArticlePage, ASitePageGivesItsTitleBodyAndTime) {
  pipeline::Article record = parse_article(page(), kUrl);
  EXPECT_EQ(record.title, "제주 여행기");
  EXPECT_EQ(record.body, "<div class=\"post_article fr-view\"><p>글</p></div>");
  EXPECT_EQ(record.posted, kPosted);
}

TEST_F(ArticlePage, TitleSpans) {
  // A missing title, an empty one and a title of markup only all give this same failure.
  const std::string none = kWhere + " has no title (h3.post_subject > span), or an empty one";
  struct Case {
    std::string name;
    std::string text;
    std::string title;    // when it reads
    std::string failure;  // otherwise
  } cases[] = {
      {"one span", page({"only"}), "only", ""},
      {"a category span, then the title", page({"[잡담]", "second"}), "second", ""},
      {"entities and markup inside",
       page({"a", "&lt;b&gt; &amp; &quot;c&quot; &#39;d&#x27; <b>e</b>"}), "<b> & \"c\" 'd' e", ""},
      {"a named entity without its semicolon", page({"&copy 2023 &nbsp;x"}), "\u00a9 2023 \u00a0x",
       ""},
      {"blanks kept as they are", page({"x", " \n 여백\t "}), " \n 여백\t ", ""},
      {"the h3 with more classes", replaced(page({"t"}), "\"post_subject\"", "\"post_subject x\""),
       "t", ""},
      {"three spans", page({"a", "b", "c"}), "",
       kWhere + " has 3 title spans (h3.post_subject > span); expected one or two"},
      {"an empty title span", page({"a", ""}), "", none},
      {"a title of markup only", page({"<img src=\"x\">"}), "", none},
      {"no span", page({}), "", none},
      {"a span that is not a direct child",
       replaced(page({"t"}), "<span>t</span>", "<a><span>deep</span></a>"), "", none},
      {"another class on the h3", replaced(page({"t"}), "post_subject", "post_subjects"), "", none},
      {"no h3 at all", replaced(page({"t"}), "<h3", "<h4"), "", none},
  };
  // A case with an empty `failure` must read its title. Any other case must fail with that exact
  // text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.failure.empty()) {
      EXPECT_EQ(parse_article(c.text, kUrl).title, c.title);
    } else {
      EXPECT_EQ(failure_of(c.text), c.failure);
    }
  }
}

TEST_F(ArticlePage, TimesOfPosting) {
  struct Case {
    std::string text;
    // kPosted - 37850 checks a different time: 12:34:56 minus 02:04:06 is 10:30:50, which is 37850
    // seconds.
    long long seconds;   // 0: the page cannot be read,
    std::string quoted;  // and its failure quotes this
  } cases[] = {
      {"2023-05-01 12:34:56", kPosted, ""},
      // As the site writes it, with the blanks of its markup around.
      {"\n\t\t\t\t2023-05-01 12:34:56\n\t\t\t", kPosted, ""},
      // An edited article: the time of the edit follows its label.
      {"2023-05-01 12:34:56 수정일 : 2023-05-02 01:02:03", kPosted, ""},
      {"2023-05-01 12:34:56 수정일 2023-05-02 01:02:03", kPosted, ""},
      {"  2023-5-1   12:34:56 수정일 : 2023-05-02 01:02:03", kPosted, ""},
      {"2023-05-01\t12:34:56\u00a0", kPosted, ""},
      {"&#32;2023-05-01 12:34:56&nbsp;", kPosted, ""},
      {"<b>2023-05-01</b> 12:34:56", kPosted, ""},
      {"2023-05-01 02:04:06", kPosted - 37850, ""},
      {"2023-05-01 12:34:56수정일 x", kPosted, ""},
      {"2023-05-01 12:34:56 수정일", 0, "2023-05-01 12:34:56 수정일"},
      {"수정일 2023-05-01 12:34:56", 0, ""},  // the time before the label: none
      {"2023-02-30 12:00:00", 0, "2023-02-30 12:00:00"},
      {"2023-05-01 12:34:56 extra", 0, "2023-05-01 12:34:56 extra"},
      {"2023-05-01 12:34:60", 0, "2023-05-01 12:34:60"},
      {"2023-05-0112:34:56", 0, "2023-05-0112:34:56"},
      {"23-05-01 12:34:56", 0, "23-05-01 12:34:56"},
      {"2023.05.01 12:34", 0, "2023.05.01 12:34"},
      {"", 0, ""},
  };
  // Each text becomes the first span of the author block. Blanks, including U+00A0 and their
  // entity forms, are trimmed from the ends, and markup inside is read as text. Whatever follows
  // the 수정일 label is ignored, but the label alone or a label before the time fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = page({"t"}, c.text);
    if (c.seconds != 0) {
      EXPECT_EQ(parse_article(text, kUrl).posted, c.seconds);
    } else {
      EXPECT_EQ(failure_of(text), kWhere + ": the time of posting '" + c.quoted +
                                      "' is not a valid local time of the form YYYY-MM-DD "
                                      "HH:MM:SS");
    }
  }
  // The quoted part is what comes before the label, trimmed at its ends, with the inner double
  // blank kept.
  EXPECT_EQ(failure_of(page({"t"}, " 2023-02-30  12:00:00 수정일 x")),
            kWhere +
                ": the time of posting '2023-02-30  12:00:00' is not a valid local time of the "
                "form YYYY-MM-DD HH:MM:SS");
  // The first span of the author block is the time, whatever follows it.
  EXPECT_EQ(failure_of(replaced(page({"t"}), "<span>2023", "<span>조회 1</span><span>2023")),
            kWhere +
                ": the time of posting '조회 1' is not a valid local time of the form "
                "YYYY-MM-DD HH:MM:SS");
  // Without div.post_author there is no span to read, so the failure names the missing block.
  EXPECT_EQ(failure_of(replaced(page({"t"}), "class=\"post_author\"", "class=\"author\"")),
            kWhere + " has no time of posting (div.post_author > span)");
}

// The body is the first div.post_article, serialised with its own tag. Carriage returns are kept,
// &nbsp; is written as U+00A0, and a void element is closed with "/>".
TEST_F(ArticlePage, TheBodyIsTheFirstArticleElementAsWritten) {
  struct Case {
    std::string name;
    std::string text;
    std::string content;
  } cases[] = {
      {"carriage returns kept, references as the serialiser writes them",
       page({"t"}, "2023-05-01 12:34:56", "<p>a\r\nb &amp; &lt;c&gt;&nbsp;</p>\r"),
       "<div class=\"post_article fr-view\"><p>a\r\nb &amp; &lt;c&gt;\u00a0</p>\r</div>"},
      {"media markup as the site writes it",
       page({"t"}, "2023-05-01 12:34:56",
            "<img src=\"https://image.example/a.png?x=1&amp;y=2\" alt=\"\">"),
       "<div class=\"post_article fr-view\"><img src=\"https://image.example/a.png?x=1&amp;y=2\" "
       "alt=\"\"/></div>"},
      {"a second article element is not read",
       replaced(page({"t"}, "2023-05-01 12:34:56", "one"), "</article>",
                "<div class=\"post_article\">two</div></article>"),
       "<div class=\"post_article fr-view\">one</div>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_article(c.text, kUrl).body, c.content);
  }
  // Changing the class leaves no div.post_article, so the body is missing.
  EXPECT_EQ(failure_of(replaced(page(), "post_article fr-view", "post_articles")),
            kWhere + " has no article body (div.post_article)");
}

TEST_F(ArticlePage, FailuresComeInTheOrderTitleTimeBodyAndHideSecretsOfTheAddress) {
  // The title is checked first, so a page without a title fails on it. The page with an empty time
  // and no body fails on the time, which shows the time is checked before the body.
  EXPECT_EQ(failure_of("<html><body>점검 중입니다</body></html>"),
            kWhere + " has no title (h3.post_subject > span), or an empty one");
  EXPECT_EQ(failure_of(replaced(page({"t"}, ""), "post_article", "x")),
            kWhere +
                ": the time of posting '' is not a valid local time of the form YYYY-MM-DD "
                "HH:MM:SS");
  // The access_token value in the address is shown as *** in the report, and the other query parts
  // stay as they are.
  EXPECT_EQ(failure_of("", kUrl + "?access_token=t0k3n&od=T31"),
            "page: the article page " + kUrl +
                "?access_token=***&od=T31 has no title (h3.post_subject > span), or an empty one");
}

}  // namespace
}  // namespace ferry::testing
