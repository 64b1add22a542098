/*
 * Serves the blog's editor and management routes on the shared server behind a TSSESSION cookie.
 * /auth/login hands out that cookie once sign-in is ready, and every /manage route checks it
 * through signed_in, which can also end a session in one of several ways chosen by end_session.
 * Uploads to attach.json are recorded with a CDN path that the fallback handler serves as image
 * bytes, and the attachment lists in post.json decide which uploads stay served. posts.json
 * searches and pages recorded posts newest first, and category.json returns the default or a named
 * category tree. Recorded state is guarded by mutex_, and the setters adjust refusals, the daily
 * limit, dating and the captcha flag.
 */
#include "support/editor_service.hpp"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

namespace ferry::testing {
namespace {

using nlohmann::json;

// Served in place of content when the session is ended with sign_in_page and a JSON route is hit;
// it holds a login form and the sign-in link.
const char kSignInPage[] =
    "<!doctype html><html><head><title>티스토리</title></head><body>"
    "<form action=\"https://accounts.kakao.com/login\"><input id=\"loginKey\" name=\"loginKey\">"
    "</form><a href=\"/auth/login\">카카오계정으로 로그인</a></body></html>";

// The value of cookie `name` in a Cookie header, if it is there.
std::optional<std::string> cookie(const std::string& header, const std::string& name) {
  // Walks the header one pair at a time; the `<=` lets an empty header or a trailing ';' produce
  // an empty pair, which is skipped. The name must match everything before '=', so TSSESSION2=x
  // does not count as TSSESSION.
  size_t start = 0;
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(start, end - start);
    start = end + 1;
    const size_t first = pair.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    pair = pair.substr(first);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
  }
  return std::nullopt;
}

// Escapes every byte outside the RFC 3986 unreserved set as %XX with uppercase hex, one byte at a
// time, so ':' becomes %3A, '/' becomes %2F and a multi-byte UTF-8 character becomes several
// escapes.
std::string percent_encode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The blog's category tree: the one served by default, or top-level categories named `names`
// (ids 1, 2, …).
json category_tree(const std::optional<std::vector<std::string>>& names) {
  // Named categories are flat, numbered from 1 in order, and have no entries: {"A","B"} gives ids
  // 1 and 2.
  if (names) {
    json categories = json::array();
    for (size_t i = 0; i < names->size(); ++i) {
      categories.push_back(
          {{"id", i + 1}, {"name", (*names)[i]}, {"label", (*names)[i]}, {"entries", 0}});
    }
    return {{"categories", categories}};
  }
  // The default tree nests one child under the first category and gives the last category a string
  // id.
  return {{"categories",
           json::array({{{"id", 403929},
                         {"name", "클리앙"},
                         {"label", "클리앙"},
                         {"entries", 12},
                         {"children", json::array({{{"id", 403930},
                                                    {"name", "Photos & Video"},
                                                    {"label", "클리앙/Photos & Video"},
                                                    {"entries", 3},
                                                    {"children", json::array()}}})}},
                        {{"id", "403931"}, {"name", "일상"}, {"label", "일상"}, {"entries", 0}}})}};
}

}  // namespace

// The default tree as lines of label followed by id in parentheses, in tree order, each ended by a
// newline.
std::string EditorService::category_lines() {
  return "클리앙 (403929)\n클리앙/Photos & Video (403930)\n일상 (403931)\n";
}

// Changes the title that /manage embeds and the names category.json builds from; an empty name
// list still replaces the default tree, with an empty one.
void EditorService::show_blog(std::string title, std::vector<std::string> category_names) {
  std::lock_guard lock(mutex_);
  blog_title_ = std::move(title);
  category_names_ = std::move(category_names);
}

EditorService::EditorService(StandIn& server, std::string session)
    : server_(server), session_(std::move(session)) {
  // Until sign-in is ready the page refreshes itself every half second; after that it redirects to
  // redirectUrl, sets the session cookie and adds two more cookies, one of them scoped to
  // /elsewhere.
  server_.on("GET", "/auth/login", [this](const httplib::Request& req, httplib::Response& res) {
    if (!sign_in_ready_) {
      res.set_content(
          "<!doctype html><meta http-equiv=\"refresh\" content=\"0.5\"><title>로그인</title>"
          "<p>카카오톡에서 로그인을 승인해 주세요",
          "text/html; charset=utf-8");
      return;
    }
    res.status = 302;
    res.set_header("Location", req.get_param_value("redirectUrl"));
    res.set_header("Set-Cookie", "TSSESSION=" + session_ + "; Path=/; Secure; HttpOnly");
    res.headers.emplace("Set-Cookie", "__T_=1; Path=/; Secure");
    res.headers.emplace("Set-Cookie", "ELSEWHERE=other-path-cookie; Path=/elsewhere; Secure");
  });
  server_.on("GET", "/manage", [this](const httplib::Request& req, httplib::Response& res) {
    if (!signed_in(req, res, false)) return;
    std::lock_guard lock(mutex_);
    // Embeds the blog title JSON-encoded in a Config object that also contains '}' inside a
    // string, so only a reader that respects strings finds the object's true end.
    res.set_content(
        "<!doctype html><html><head><title>관리</title><script>window.Config = "
        "{\"blog\":{\"domain\":\"myblog.tistory.com\",\"title\":" +
            json(blog_title_).dump() +
            ",\"blogSettings\":{\"blogId\":5432}},\"note\":\"a } in a string\"};"
            "</script></head><body><div id=\"root\"></div></body></html>",
        "text/html; charset=utf-8");
  });
  server_.on("GET", "/manage/newpost/", [this](const httplib::Request& req, httplib::Response& res) {
    if (!signed_in(req, res, false)) return;
    std::lock_guard lock(mutex_);
    // needCaptcha is written as a bare JavaScript literal taken from need_captcha_.
    res.set_content(std::string("<!doctype html><script>window.Editor = {\n  needCaptcha: ") +
                        (need_captcha_ ? "true" : "false") + ",\n  type: \"post\"\n};</script>",
                    "text/html; charset=utf-8");
  });
  server_.on("POST", "/manage/post/attach.json",
             [this](const httplib::Request& req, httplib::Response& res) {
               if (!signed_in(req, res, true)) return;
               // Exactly one multipart part, named file, is accepted; anything else gets 400 and
               // records nothing.
               auto file = req.files.find("file");
               if (file == req.files.end() || req.files.size() != 1) {
                 res.status = 400;
                 res.set_content("{\"message\":\"no file part\"}", "application/json");
                 return;
               }
               std::lock_guard lock(mutex_);
               // n is the 1-based upload number: the first upload of photo.jpg gets key stand1/k1
               // and stored name img1.jpg.
               const std::string n = std::to_string(uploads_.size() + 1);
               const std::string key = "stand" + n + "/k" + n;
               // rfind gives npos when there is no dot, and min clamps it to the name's length, so
               // a name without a dot gets an empty extension.
               const std::string extension =
                   file->second.filename.substr(std::min(file->second.filename.rfind('.'),
                                                         file->second.filename.size()));
               const std::string filename = "img" + n + extension;
               const std::string query =
                   "credential=c" + n + "&expires=1790000000&allow_ip=&allow_referer=&signature=s" + n;
               const std::string cdn_path = "/dna/" + key + "/" + filename;
               std::string kage = "kage@" + key + "/" + filename + "?";
               // The kage reference carries the signed query with each '&' written as &amp;, e.g.
               // credential=c1&amp;expires=…; post attachments are compared against this exact
               // text.
               for (char c : query) kage += c == '&' ? std::string("&amp;") : std::string(1, c);
               // Records the original name, the bytes, the kage reference a post must list and the
               // path the fallback serves.
               uploads_.push_back({file->second.filename, file->second.content, kage, cdn_path});
               res.set_content(json{{"name", file->second.filename},
                                    {"url", server_.origin() + cdn_path + "?" + query},
                                    {"key", key},
                                    {"filename", filename},
                                    {"size", file->second.content.size()}}
                                   .dump(),
                               "application/json;charset=UTF-8");
             });
  // The image host: an upload no post lists among its attachments is gone once a post was made.
  server_.fallback([this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    for (const Upload& upload : uploads_) {
      // Only a GET of an upload's exact CDN path can match; the query string is not part of
      // req.path.
      if (req.method != "GET" || req.path != upload.cdn_path) continue;
      const bool listed = std::any_of(posts_.begin(), posts_.end(), [&](const Post& post) {
        return std::find(post.attachments.begin(), post.attachments.end(), upload.kage) !=
               post.attachments.end();
      });
      // Breaking out of the loop falls through to the 404 below.
      if (!listed && !posts_.empty()) break;
      res.set_content(upload.bytes, "image/png");
      return;
    }
    res.status = 404;
    res.set_content("not found", "text/plain");
  });
  server_.on("POST", "/manage/post.json", [this](const httplib::Request& req, httplib::Response& res) {
    if (!signed_in(req, res, true)) return;
    // Parsing with exceptions off turns a malformed body into a discarded value, which fails the
    // object check below and gets 400.
    const json body = json::parse(req.body, nullptr, false);
    std::lock_guard lock(mutex_);
    // A refusal answers one request and is then cleared; it takes precedence over the daily limit
    // and the body checks.
    if (refusal_) {
      res.status = refusal_->first;
      res.set_content(json{{"message", refusal_->second}}.dump(), "application/json");
      refusal_.reset();
      return;
    }
    // With a limit set, reaching zero refuses with 403 and a plain-text message; with no limit
    // set, posting is unlimited.
    if (posts_left_ && *posts_left_ == 0) {
      res.status = 403;
      res.set_content("하루에 새롭게 공개 발행할 수 있는 글은 최대 15개까지입니다.",
                      "text/plain; charset=utf-8");
      return;
    }
    if (!body.is_object() || !body.contains("title") || !body["published"].is_number_integer()) {
      res.status = 400;
      res.set_content("{\"message\":\"bad post\"}", "application/json");
      return;
    }
    // The limit is spent only after the body has passed its checks, so refused or malformed posts
    // do not count against it.
    if (posts_left_) --*posts_left_;
    const long long now = std::time(nullptr);
    const long long published = body["published"].get<long long>();
    Post post;
    post.id = std::to_string(next_id_++);
    post.title = body["title"].get<std::string>();
    post.created = korean_minute(now);
    // A published value of 0 or 1, or date_posts_now, dates the post now; any other value is taken
    // as Unix seconds. Both times are formatted to the minute.
    post.published = korean_minute(date_now_ || published <= 1 ? now : published);
    const int visibility = body.value("visibility", -1);
    // Visibility 20 maps to PUBLIC, 15 to PROTECTED, and any other or missing value to PRIVATE.
    post.visibility = visibility == 20 ? "PUBLIC" : visibility == 15 ? "PROTECTED" : "PRIVATE";
    if (body.contains("category") && body["category"].is_number_integer()) {
      post.category = body["category"].get<long long>();
    }
    // Non-string attachment entries are ignored; the strings are matched against upload kage
    // references by the fallback.
    for (const json& a : body.value("attachments", json::array())) {
      if (a.is_string()) post.attachments.push_back(a.get<std::string>());
    }
    posts_.push_back(post);
    res.set_content(json{{"entryUrl", post_address(post.id)}}.dump(),
                    "application/json;charset=UTF-8");
  });
  server_.on("GET", "/manage/posts.json", [this](const httplib::Request& req, httplib::Response& res) {
    if (!signed_in(req, res, true)) return;
    const std::string keyword = req.get_param_value("searchKeyword");
    // A page below 1 or one that does not parse becomes 1.
    const long long page = std::max(1LL, std::atoll(req.get_param_value("page").c_str()));
    std::lock_guard lock(mutex_);
    std::vector<const Post*> found;
    // Walking backwards lists the newest posts first; an empty keyword matches every title.
    for (auto it = posts_.rbegin(); it != posts_.rend(); ++it) {
      if (it->title.find(keyword) != std::string::npos) found.push_back(&*it);
    }
    json items = json::array();
    // Pages hold 15 items, so page 2 covers found[15] to found[29]; totalCount counts every match,
    // not just this page.
    for (size_t i = (page - 1) * 15; i < found.size() && i < static_cast<size_t>(page) * 15; ++i) {
      const Post& p = *found[i];
      items.push_back({{"id", std::stoll(p.id)},
                       {"title", p.title},
                       {"published", p.published},
                       {"created", p.created},
                       {"modified", p.created},
                       {"permalink", post_address(p.id)},
                       {"visibility", p.visibility}});
    }
    res.set_content(json{{"items", items}, {"totalCount", found.size()}}.dump(),
                    "application/json;charset=UTF-8");
  });
  server_.on("GET", "/manage/category.json",
             [this](const httplib::Request& req, httplib::Response& res) {
               if (!signed_in(req, res, true)) return;
               std::lock_guard lock(mutex_);
               res.set_content(category_tree(category_names_).dump(),
                               "application/json;charset=UTF-8");
             });
}

// ended_ is copied under the lock, which is released before answering. With no ended mode, a
// matching TSSESSION cookie passes; otherwise the default is a 302 to /auth/login carrying this
// route's absolute address, percent-encoded. A set ended mode applies even to a valid cookie.
bool EditorService::signed_in(const httplib::Request& req, httplib::Response& res, bool json) {
  std::optional<Ended> ended;
  {
    std::lock_guard lock(mutex_);
    ended = ended_;
  }
  if (!ended && cookie(req.get_header_value("Cookie"), "TSSESSION") == session_) return true;
  switch (ended.value_or(Ended::redirect_to_sign_in)) {
    case Ended::redirect_to_sign_in:
      res.status = 302;
      res.set_header("Location", "/auth/login?redirectUrl=" +
                                     percent_encode(server_.origin() + req.path));
      break;
    case Ended::redirect_to_kakao:
      res.status = 302;
      res.set_header("Location",
                     "https://accounts.kakao.com/login/?continue=https%3A%2F%2Fwww.tistory.com");
      break;
    case Ended::unauthorized:
      res.status = 401;
      res.set_content("{\"error\":\"unauthorized\"}", "application/json");
      break;
    // HTML routes are let through as signed in, while JSON routes get the HTML sign-in page with
    // status 200.
    case Ended::sign_in_page:
      if (!json) return true;
      res.set_content(kSignInPage, "text/html; charset=utf-8");
      break;
  }
  return false;
}

void EditorService::end_session(std::optional<Ended> how) {
  std::lock_guard lock(mutex_);
  ended_ = how;
}

// Adds nine hours and formats in UTC, which gives Korean standard time without touching the
// process's time zone; e.g. a moment at 15:30 UTC formats as 00:30 on the next day.
std::string EditorService::korean_minute(long long seconds) {
  const std::time_t shifted = static_cast<std::time_t>(seconds + 9 * 3600);
  std::tm parts{};
  gmtime_r(&shifted, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return text;
}

std::vector<EditorService::Post> EditorService::posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

std::vector<EditorService::Upload> EditorService::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

// Inserts a post directly, bypassing sign-in, limits and refusals, with the given strings as its
// published and created text and PUBLIC visibility; its id comes from the same counter that posted
// entries use.
std::string EditorService::add_post(const std::string& title, const std::string& published,
                                    const std::string& created) {
  std::lock_guard lock(mutex_);
  Post post{std::to_string(next_id_++), title, published, created, "PUBLIC", {}, 0};
  posts_.push_back(post);
  return post.id;
}

void EditorService::date_posts_now(bool now) {
  std::lock_guard lock(mutex_);
  date_now_ = now;
}

// nullopt removes the limit; a count of n allows n more posts before the 403 refusal.
void EditorService::daily_limit_after(std::optional<int> count) {
  std::lock_guard lock(mutex_);
  posts_left_ = count;
}

// Only the next post.json request is refused, with this status and message.
void EditorService::refuse_next_post(int status, const std::string& message) {
  std::lock_guard lock(mutex_);
  refusal_ = std::make_pair(status, message);
}

void EditorService::need_captcha(bool need) {
  std::lock_guard lock(mutex_);
  need_captcha_ = need;
}

}  // namespace ferry::testing
