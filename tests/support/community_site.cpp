/*
 * Serves the community site's pages on the shared server and keeps login state in a session map.
 * Each start-page visit issues a new SESSION cookie marked anonymous. A login post that carries
 * that cookie, the page's CSRF value and the right id and password marks the session member. The
 * profile popup and own-article routes check that mark through signed_in and otherwise return a
 * login-required page without the usual markup. Article and media routes are added on demand with
 * their content captured, while list pages, endPagePo, profile, start page and a broken page index
 * live in fields that the setters change under mutex_.
 */
#include "support/community_site.hpp"

namespace ferry::testing {
namespace {

// Splits the Cookie header at ';', trims leading spaces and returns the value of the first piece
// that starts with `name=`; an absent cookie gives an empty string, which never matches a session
// key because keys start with "s".
std::string cookie_value(const httplib::Request& request, const std::string& name) {
  std::string cookies = request.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string piece = cookies.substr(pos, end - pos);
    while (!piece.empty() && piece.front() == ' ') piece.erase(0, 1);
    if (piece.rfind(name + "=", 0) == 0) return piece.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

std::string field(const Pairs& form, const std::string& name) {
  for (const auto& [k, v] : form) {
    if (k == name) return v;
  }
  return {};
}

const char* kLoginRequired =
    "<!DOCTYPE html><html><head><title>클리앙</title></head><body>"
    "<div class=\"login_required\">로그인이 필요합니다.</div></body></html>";

// Wraps `body` in a full UTF-8 HTML document with the site's title.
std::string html_page(const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<title>클리앙</title>\n</head>\n<body>\n" +
         body + "\n</body>\n</html>\n";
}

}  // namespace

CommunitySite::CommunitySite(StandIn& server, std::string member_id, std::string password)
    : server_(server), member_id_(std::move(member_id)), password_(std::move(password)) {
  // Every visit starts a fresh anonymous session, so a login must carry the cookie from the latest
  // visit: the first visit sets SESSION=s1, the second s2.
  server_.on("GET", "/service", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    std::string session = "s" + std::to_string(next_session_++);
    sessions_[session] = "anonymous";
    res.set_header("Set-Cookie", "SESSION=" + session + "; Path=/; Secure; HttpOnly");
    // The default body is a login form whose hidden _csrf input carries csrf_; set_start_page
    // replaces the whole body, form and token included.
    res.set_content(
        start_page_
            ? *start_page_
            : html_page("<form id=\"loginForm\" action=\"/service/login\" method=\"post\">\n"
                        "<input type=\"text\" name=\"userId\">\n"
                        "<input type=\"password\" name=\"userPassword\">\n"
                        "<input type=\"hidden\" name=\"_csrf\" value=\"" +
                        csrf_ +
                        "\"/>\n"
                        "</form>"),
        "text/html;charset=UTF-8");
  });
  server_.on("POST", "/service/login", [this](const httplib::Request& req, httplib::Response& res) {
    Pairs form = decode_form(req.body);
    std::lock_guard lock(mutex_);
    std::string session = cookie_value(req, "SESSION");
    // All four must hold: a cookie from a start-page visit, the matching CSRF value, the member id
    // and the password. Any failure returns the error page, still with status 200, and leaves the
    // session anonymous.
    bool known = sessions_.count(session) > 0;
    if (known && field(form, "_csrf") == csrf_ && field(form, "userId") == member_id_ &&
        field(form, "userPassword") == password_) {
      sessions_[session] = "member";
      // Success answers with a script redirect, not an HTTP redirect.
      res.set_content(html_page("<script>location.href='/service/';</script>"),
                      "text/html;charset=UTF-8");
    } else {
      res.set_content(html_page("<div class=\"error\">아이디 또는 비밀번호가 맞지 않습니다.</div>"),
                      "text/html;charset=UTF-8");
    }
  });
  // The route path embeds the member id, so a popup request for any other id is not handled here.
  server_.on(
      "GET", "/service/popup/userInfo/basic/" + member_id_,
      [this](const httplib::Request& req, httplib::Response& res) {
        // signed_in locks mutex_ itself, so it must run before this handler takes the lock;
        // calling it with the lock held would deadlock on the non-recursive mutex.
        if (!signed_in(req)) return res.set_content(kLoginRequired, "text/html;charset=UTF-8");
        std::lock_guard lock(mutex_);
        res.set_content(
            profile_
                ? *profile_
                : html_page(
                      "<div class=\"popup_userinfo\">\n<ul>\n"
                      "<li><span class=\"title\">아이디 :</span><span>" +
                      member_id_ +
                      "</span></li>\n"
                      "<li><span class=\"title\">가입일 :</span><span>2012-03-04</span></li>\n"
                      "<li><span class=\"title\">최근접속일 :</span><span>2026-12-15</span></li>\n"
                      "<li><span class=\"title\">게시물 :</span><span>57</span></li>\n"
                      "<li><span class=\"title\">댓글 :</span><span>1,024</span></li>\n"
                      "</ul>\n</div>"),
            "text/html;charset=UTF-8");
      });
  server_.on("GET", "/service/mypage/myArticle",
             [this](const httplib::Request& req, httplib::Response& res) {
               if (!signed_in(req))
                 return res.set_content(kLoginRequired, "text/html;charset=UTF-8");
               std::lock_guard lock(mutex_);
               // Without po the page only reports endPagePo, which is the number of list pages
               // unless set_end_page_po overrides it; three list pages give value "3".
               if (!req.has_param("po")) {
                 std::string value = end_page_po_ ? *end_page_po_ : std::to_string(pages_.size());
                 res.set_content(html_page("<div class=\"list_myArticle\">\n<input type=\"hidden\" "
                                           "id=\"endPagePo\" value=\"" +
                                           value + "\"/>\n</div>"),
                                 "text/html;charset=UTF-8");
                 return;
               }
               // po selects a list page by 0-based index.
               int po = std::stoi(req.get_param_value("po"));
               // The broken page sets status 500 and a content provider that fails at once, so the
               // connection drops before the promised 1000 bytes are sent.
               if (broken_po_ == po) {
                 res.status = 500;
                 res.set_content_provider(1000, "text/html",
                                          [](size_t, size_t, httplib::DataSink&) { return false; });
                 return;
               }
               std::string rows;
               // An index outside pages_ yields a list container with no rows rather than an
               // error.
               if (po >= 0 && static_cast<size_t>(po) < pages_.size()) {
                 for (const std::string& href : pages_[static_cast<size_t>(po)]) {
                   rows +=
                       "<div class=\"list_item symph_row\">\n<div class=\"list_title\">\n"
                       "<a class=\"list_subject\" href=\"" +
                       href +
                       "\" data-role=\"list-title-text\">\n"
                       "<span class=\"subject_fixed\">글 제목</span>\n</a>\n</div>\n</div>\n";
                 }
               }
               res.set_content(html_page("<div class=\"list_content\">\n" + rows + "</div>"),
                               "text/html;charset=UTF-8");
             });
}

// A request counts as signed in only when its SESSION cookie names a session that a successful
// login marked member.
bool CommunitySite::signed_in(const httplib::Request& request) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(cookie_value(request, "SESSION"));
  return it != sessions_.end() && it->second == "member";
}

// Puts each title piece in its own span inside h3.post_subject, then inserts time_text and body
// verbatim, unescaped, into the article markup.
std::string CommunitySite::article_page(const Article& a) {
  std::string spans;
  for (const std::string& s : a.title_spans) spans += "<span>" + s + "</span>";
  return html_page(
      "<div class=\"content_view\">\n<div class=\"post_title symph_row\">\n"
      "<h3 class=\"post_subject\">" +
      spans +
      "</h3>\n</div>\n"
      "<div class=\"post_view\">\n<div class=\"post_information\">\n"
      "<div class=\"post_author\">\n<span>" +
      a.time_text +
      "</span>\n"
      "<span class=\"view_count\">조회 1,234</span>\n</div>\n</div>\n"
      "<div class=\"post_content\">\n<article>\n"
      "<div class=\"post_article fr-view\">" +
      a.body + "</div>\n</article>\n</div>\n</div>\n</div>");
}

std::string CommunitySite::add_article(const Article& article) {
  std::string page = article_page(article);
  // The page is rendered once and captured by value, so later changes to the Article do not change
  // what is served.
  server_.on("GET", article.path, [page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html;charset=UTF-8");
  });
  // The address is the origin joined directly with the path, so the path is expected to begin with
  // '/'.
  return server_.origin() + article.path;
}

std::string CommunitySite::add_media(const std::string& path, const std::string& bytes, int status,
                                     const std::string& content_type) {
  // Bytes, status and content type are captured by value and served to every GET of that path,
  // with no sign-in check.
  server_.on("GET", path,
             [bytes, status, content_type](const httplib::Request&, httplib::Response& res) {
               res.status = status;
               res.set_content(bytes, content_type.c_str());
             });
  return server_.origin() + path;
}

// Replaces every list page at once; the hrefs are inserted into the rows unescaped.
void CommunitySite::set_list_pages(std::vector<std::vector<std::string>> pages) {
  std::lock_guard lock(mutex_);
  pages_ = std::move(pages);
}

void CommunitySite::set_end_page_po(std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  end_page_po_ = std::move(value);
}

void CommunitySite::set_profile(std::optional<std::string> html) {
  std::lock_guard lock(mutex_);
  profile_ = std::move(html);
}

void CommunitySite::set_start_page(std::optional<std::string> html) {
  std::lock_guard lock(mutex_);
  start_page_ = std::move(html);
}

// nullopt makes every list page answer normally again; only one page index can be broken at a
// time.
void CommunitySite::break_list_page(std::optional<int> po) {
  std::lock_guard lock(mutex_);
  broken_po_ = po;
}

}  // namespace ferry::testing
