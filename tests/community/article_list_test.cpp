// Signing in to the stand-in community site and listing the member's articles.
#include "community/article_list.hpp"

#include <gtest/gtest.h>

#include "support/community_site.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

// The tests check that this password never reaches standard output.
const std::string kPassword = "pw-s3cret!";

class ArticleList : public ::testing::Test {
 protected:
  // The test config points both origins at the server. `use` here is paired with `release` in the
  // destructor.
  ArticleList() : site(server) { context.use(test_config(server.origin(), server.origin())); }
  ~ArticleList() override { context.release(); }

  // The sign-in echo shows the password as asterisks and repeats the _csrf token the site issued.
  std::string login_line() const {
    return "현재 로그인 정보 : {'userId': 'myid', 'userPassword': '********', '_csrf': '" +
           site.csrf() + "'}";
  }

  // These are the five profile values the default profile popup yields, printed after the login
  // line.
  std::vector<std::string> profile_lines() const {
    return {"아이디 : myid", "가입일 : 2012-03-04", "최근접속일 : 2026-12-15", "게시물 : 57",
            "댓글 : 1,024"};
  }

  StandIn server;
  CommunitySite site;
  TestContext context;
};

TEST_F(ArticleList, SignsInWalksEveryListPageAndReturnsAddressesInOrder) {
  // There are three list pages. The repeated park/3 link is kept, and `&amp;` in an href is
  // decoded to `&`.
  site.set_list_pages({{"/service/board/park/3", "/service/board/park/2"},
                       {"/service/board/news/1?po=0&amp;od=T31"},
                       {"/service/board/park/3"}});
  StdoutCapture out;
  auto articles = community::list_member_articles(context, "myid", kPassword);
  std::string o = server.origin();
  EXPECT_EQ(articles, (std::vector<std::string>{
                          o + "/service/board/park/3", o + "/service/board/park/2",
                          o + "/service/board/news/1?po=0&od=T31", o + "/service/board/park/3"}));
  std::vector<std::string> lines{login_line()};
  for (const auto& l : profile_lines()) lines.push_back(l);
  EXPECT_EQ(out.lines(), lines);

  auto requests = server.requests();
  std::vector<std::string> seen;
  for (const auto& r : requests) seen.push_back(r.method + " " + r.target);
  // The requests come in this order: the start page, the login POST, the profile popup, and the
  // own-article page that gives the page count. After those comes one request per list page, with
  // po counting from 0 up to one less than the count.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /service", "POST /service/login",
                      "GET /service/popup/userInfo/basic/myid", "GET /service/mypage/myArticle",
                      "GET /service/mypage/myArticle?&type=articles&sk=title&sv=&po=0",
                      "GET /service/mypage/myArticle?&type=articles&sk=title&sv=&po=1",
                      "GET /service/mypage/myArticle?&type=articles&sk=title&sv=&po=2"}));
  const std::string agent = sample_settings().agent;
  // Only the first request uses a User-Agent other than the one in the settings.
  EXPECT_NE(requests[0].header("User-Agent"), agent);
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].header("User-Agent"), agent);
  // The login form carries the user id, the password, and the _csrf value taken from the start
  // page.
  EXPECT_EQ(requests[1].form,
            (Pairs{{"userId", "myid"}, {"userPassword", kPassword}, {"_csrf", site.csrf()}}));
  EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
  // The session's cookie rides along after the start page.
  EXPECT_FALSE(requests[0].has_header("Cookie"));
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_TRUE(requests[i].has_header("Cookie"));
}

TEST_F(ArticleList, PageCountsAreReadStrictly) {
  // `value` is what the own-article page gives as its page count (endPagePo). `list_requests` is
  // both the number of list pages fetched and the number of addresses expected, or -1 when the
  // count is rejected.
  struct Case {
    std::optional<std::string> value;  // nullopt: the page's own count (two pages)
    long list_requests;                // -1: the call fails
  } cases[] = {{std::nullopt, 2}, {"0", 0}, {"-3", 0},   {" +1 ", 1}, {"\n 2\t", 2},
               {"3a", -1},        {"", -1}, {"2.0", -1}, {"1_0", -1}, {"+", -1}};
  site.set_list_pages({{"/a"}, {"/b"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(default)"));
    server.clear();
    site.set_end_page_po(c.value);
    StdoutCapture out;
    if (c.list_requests < 0) {
      EXPECT_EQ(failure_of([&] { community::list_member_articles(context, "myid", kPassword); }),
                "page: the own-article page's page count '" + *c.value + "' is not a whole number");
    } else {
      auto articles = community::list_member_articles(context, "myid", kPassword);
      EXPECT_EQ(static_cast<long>(articles.size()), c.list_requests);
      // The login line and the five profile lines are still printed, 6 lines in all, even when no
      // list page is read.
      EXPECT_EQ(out.lines().size(), 6u);
    }
    long fetched = 0;
    // List-page requests are the ones whose target contains "po=". A failing count must cause none
    // of them.
    for (const auto& r : server.requests()) fetched += r.target.find("po=") != std::string::npos;
    EXPECT_EQ(fetched, std::max(c.list_requests, 0L));
  }
}

// A page count beyond the cap fails at once, not after thousands of requests.
TEST_F(ArticleList, APageCountBeyondTheCapFailsBeforeAnyListPage) {
  // 10001 is one over the cap, and 9223372036854775807 is the largest 64-bit value. Both must fail
  // before any list page is asked for.
  for (const std::string& value : {std::string("10001"), std::string("9223372036854775807")}) {
    SCOPED_TRACE(value);
    server.clear();
    site.set_end_page_po(value);
    StdoutCapture out;
    EXPECT_EQ(failure_of([&] { community::list_member_articles(context, "myid", kPassword); }),
              "page: the own-article page counts " + value +
                  " list pages, more than the 10000 that are read; no list page was asked for");
    for (const auto& r : server.requests()) {
      EXPECT_EQ(r.target.find("po="), std::string::npos) << r.target;
    }
  }
}

// Links are followed as a browser follows them from the list page they are on.
TEST_F(ArticleList, LinksAreResolvedAgainstTheListPage) {
  const std::string o = server.origin();
  const std::string list = o + "/service/mypage/myArticle?&type=articles&sk=title&sv=&po=0";
  // Each pair is an href and the address it should resolve to. "relative/9" resolves against the
  // /service/mypage/ directory. "?q=1" replaces the query, "#f" and "" keep the list page's own
  // address, and "//other.example/p" takes the list page's https scheme. Blanks at the ends are
  // trimmed, a tab inside is dropped, a space is percent-encoded, and `&amp;` is decoded.
  const std::vector<std::pair<std::string, std::string>> resolved = {
      {"https://www.clien.net/service/board/park/1", "https://www.clien.net/service/board/park/1"},
      {"http://example.com/a?b=1#c", "http://example.com/a?b=1#c"},
      {"/service/board/park/2", o + "/service/board/park/2"},
      {"relative/9", o + "/service/mypage/relative/9"},
      {"../board/park/3", o + "/service/board/park/3"},
      {"/a/./b/../c", o + "/a/c"},
      {"?q=1", o + "/service/mypage/myArticle?q=1"},
      {"#f", list + "#f"},
      {"", list},
      {"//other.example/p", "https://other.example/p"},
      {"  /service/board/park/4\n", o + "/service/board/park/4"},
      {"/service/board/\tpark/5", o + "/service/board/park/5"},
      {"/a b", o + "/a%20b"},
      {"/service/board/news/1?po=0&amp;od=T31", o + "/service/board/news/1?po=0&od=T31"},
  };
  // Each of these schemes is left out of the result and produces one warning naming list page 0.
  const std::vector<std::string> skipped = {"javascript:void(0)", "mailto:me@example.com",
                                            "ftp://example.com/a", "data:text/html,x"};
  std::vector<std::string> hrefs;
  for (const auto& [href, address] : resolved) hrefs.push_back(href);
  hrefs.insert(hrefs.end(), skipped.begin(), skipped.end());
  // All the hrefs are put on a single list page, so the order of the results follows the order of
  // the hrefs.
  site.set_list_pages({hrefs});

  StdoutCapture out;
  ::testing::internal::CaptureStderr();
  auto articles = community::list_member_articles(context, "myid", kPassword);
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> expected;
  for (const auto& [href, address] : resolved) expected.push_back(address);
  EXPECT_EQ(articles, expected);
  std::vector<std::string> warnings;
  for (const std::string& href : skipped) {
    warnings.push_back("ferry: warning: list page 0: skipped the link '" + href +
                       "', which is not an http or https address");
  }
  EXPECT_EQ(split_lines(err), warnings);
}

// The warning goes through the one policy of standard error: a secret-named value in the link is
// masked, and a control character in it is escaped.
TEST_F(ArticleList, ASkippedLinkIsShownRedactedAndOnOneLine) {
  // Neither link is http or https, so both are skipped and the list comes back empty.
  site.set_list_pages({{"ftp://example.com/a?access_token=abc123", "javascript:a(\t)"}});
  StdoutCapture out;
  ::testing::internal::CaptureStderr();
  auto articles = community::list_member_articles(context, "myid", kPassword);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(articles, std::vector<std::string>{});
  EXPECT_EQ(split_lines(err),
            (std::vector<std::string>{
                "ferry: warning: list page 0: skipped the link 'ftp://example.com/a?access_token="
                "***', which is not an http or https address",
                "ferry: warning: list page 0: skipped the link 'javascript:a(\\t)', which is not "
                "an http or https address"}));
}

TEST_F(ArticleList, OnlyAnchorsWithTheExactClassNameCount) {
  // Only an `a` element whose whitespace-separated class list holds exactly `list_subject` is
  // counted, with a tab also acting as a separator. Class names are compared with case, while tag
  // and attribute names are not. The last anchor's address on another host is kept as written.
  std::string page =
      "<a class=\"list_subject\" href=\"/1\">a</a>"
      "<a class=\"symph-row list_subject\tnew\" href=\"/2\">b</a>"
      "<a class=\"list_subject_fixed\" href=\"/x\">c</a>"
      "<a class=\"List_subject\" href=\"/y\">d</a>"
      "<span class=\"list_subject\">e</span>"
      "<a href=\"/z\">f</a>"
      "<A CLASS=\"list_subject\" HREF=\"https://elsewhere.example/3\">g</A>";
  // The handler serves the count page when the request has no po parameter, with a count of 1, and
  // serves `page` for the one list page.
  server.on("GET", "/service/mypage/myArticle",
            [page](const httplib::Request& req, httplib::Response& res) {
              res.set_content(req.has_param("po") ? page : "<input id=\"endPagePo\" value=\"1\">",
                              "text/html");
            });
  StdoutCapture out;
  std::string o = server.origin();
  EXPECT_EQ(community::list_member_articles(context, "myid", kPassword),
            (std::vector<std::string>{o + "/1", o + "/2", "https://elsewhere.example/3"}));
}

TEST_F(ArticleList, ProfileCaptures) {
  // `printed` holds the profile lines expected after the login line. `fails` marks a popup without
  // all five values.
  struct Case {
    std::string popup;
    std::vector<std::string> printed;  // after the login line
    bool fails;
  } cases[] = {
      {":</span><span>a</span>\n:</span><span>b</span>\n:</span><span>c</span>\n"
       ":</span><span>d</span>\n:</span><span>e</span>\n:</span><span>f</span>\n",
       {"아이디 : a", "가입일 : b", "최근접속일 : c", "게시물 : d", "댓글 : e"},
       false},
      {":</span><span>a</span>\n:</span><span>b</span>\n:</span><span>c</span>\n",
       {"아이디 : a", "가입일 : b", "최근접속일 : c"},
       true},
      {":</span><span>a &amp; <b>b</b></span><span>x</span>\r\n:</span><span>b\nc</span>\n"
       ":</span><span>2</span>\n:</span><span>3</span>\n:</span><span>4</span>\n:</span><span>5</"
       "span>\n",
       {"아이디 : a &amp; <b>b</b></span><span>x", "가입일 : 2", "최근접속일 : 3", "게시물 : 4",
        "댓글 : 5"},
       false},
  };
  site.set_list_pages({});
  // Each value is matched as `:</span><span>` followed by the text up to a `</span>` that ends a
  // line, with `\r\n` also counting as a line end. A value that crosses a line break is skipped,
  // so the third case's "b\nc" gives way to 2, 3, 4 and 5. Entities and markup are printed as
  // written. With six values present, only the first five are printed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.popup);
    site.set_profile(c.popup);
    StdoutCapture out;
    if (c.fails) {
      EXPECT_EQ(failure_of([&] { community::list_member_articles(context, "myid", kPassword); }),
                "page: the member's profile page shows 3 of its five values; is the sign-in "
                "refused?");
    } else {
      EXPECT_NO_THROW(community::list_member_articles(context, "myid", kPassword));
    }
    std::vector<std::string> lines{login_line()};
    lines.insert(lines.end(), c.printed.begin(), c.printed.end());
    EXPECT_EQ(out.lines(), lines);
  }
}

TEST_F(ArticleList, StartPageWithoutATokenFailsBeforeTheLogin) {
  struct Case {
    const char* page;
    const char* failure;
  } cases[] = {
      {"<form><input name=\"userId\"></form>", "page: the community start page has no _csrf input"},
      {"<input name=\"_csrf\"><input name=\"_csrf\" value=\"late\">",
       "page: the community start page's _csrf input has no value"},
  };
  // In the second case the first _csrf input has no value, and the later input that has one does
  // not help. Either way only the start page is requested and nothing is printed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    server.clear();
    site.set_start_page(c.page);
    StdoutCapture out;
    EXPECT_EQ(failure_of([&] { community::list_member_articles(context, "myid", kPassword); }),
              c.failure);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(ArticleList, ARefusedSignInShowsThroughTheMissingLandmarks) {
  StdoutCapture out;
  // The site answers a refused sign-in with a page that lacks the profile's values.
  EXPECT_EQ(failure_of([&] { community::list_member_articles(context, "myid", "wrong-password"); }),
            "page: the member's profile page shows 0 of its five values; is the sign-in refused?");
  EXPECT_EQ(out.lines().size(), 1u);
  EXPECT_EQ(out.str().find("wrong-password"), std::string::npos);
}

TEST_F(ArticleList, AFailingListPageReturnsNoListAtAll) {
  site.set_list_pages({{"/1"}, {"/2"}, {"/3"}, {"/4"}});
  // List page 2 of the four is cut short by the server.
  site.break_list_page(2);
  StdoutCapture out;
  EXPECT_EQ(
      failure_of<http::Error>([&] { community::list_member_articles(context, "myid", kPassword); }),
      "network: GET " + server.origin() +
          "/service/mypage/myArticle?&type=articles&sk=title&sv=&po=2 failed: transfer "
          "closed with 1000 bytes remaining to read");
  // Nothing after the failing page was asked for.
  EXPECT_EQ(server.requests().back().target,
            "/service/mypage/myArticle?&type=articles&sk=title&sv=&po=2");
  EXPECT_EQ(out.str().find(kPassword), std::string::npos);
}

TEST_F(ArticleList, AnErrorListPageAddsNothingAndTheNextIsStillFetched) {
  // The empty second page adds no addresses, and the third page is still read.
  site.set_list_pages({{"/1"}, {}, {"/3"}});
  StdoutCapture out;
  std::string o = server.origin();
  EXPECT_EQ(community::list_member_articles(context, "myid", kPassword),
            (std::vector<std::string>{o + "/1", o + "/3"}));
}

// The only list page holds a list_subject anchor with no href.
TEST_F(ArticleList, AnAnchorWithoutHrefFailsTheCall) {
  server.on("GET", "/service/mypage/myArticle",
            [](const httplib::Request& req, httplib::Response& res) {
              res.set_content(req.has_param("po") ? "<a class=\"list_subject\">x</a>"
                                                  : "<input id=\"endPagePo\" value=\"1\">",
                              "text/html");
            });
  StdoutCapture out;
  EXPECT_EQ(failure_of([&] { community::list_member_articles(context, "myid", kPassword); }),
            "page: list page 0 has a list_subject link without an href");
}

}  // namespace
}  // namespace ferry::testing
