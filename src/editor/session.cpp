/*
 * Builds the blog's addresses and runs the editor session's requests. The address helpers cover
 * the default site from a blog name, the https origin check, the sign-in address and the /manage
 * test. EditorSession holds the client, user agent, site and cookies it was given and builds each
 * request's headers from them. GETs go through get(), which follows redirects by hand within the
 * site's origin only and turns a 401 or a sign-in redirect into SessionEnded. The body then goes
 * to a reader from replies.hpp or posting.hpp. POSTs follow no redirect, and check_post_reply
 * sorts their replies.
 */
#include "editor/session.hpp"

#include <stdexcept>
#include <utility>

#include "platform/http/url.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace ferry::editor {
namespace {

// With the check in get(), five redirects are followed and a sixth fails.
constexpr int kMaxRedirects = 5;

// One host-label character: dots, underscores and every non-ASCII byte are refused.
bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The path of an absolute address, without its query or fragment; "/" when it has none.
std::string path_of(const std::string& address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string::npos) return "/";
  const size_t start = address.find_first_of("/?#", scheme + 3);
  if (start == std::string::npos || address[start] != '/') return "/";
  const size_t end = address.find_first_of("?#", start);
  return address.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Either condition is enough: accounts.kakao.com on any path, or /auth/login (or a path under it)
// on any host. "/auth/loginx" does not match.
bool is_sign_in_address(const std::string& address) {
  const http::Origin origin = http::origin_of(address);
  const std::string path = path_of(address);
  return origin.host == "accounts.kakao.com" || path == "/auth/login" ||
         path.starts_with("/auth/login/");
}

}  // namespace

std::string default_site(const std::string& blog_name) {
  if (blog_name.empty()) {
    throw Error(Kind::settings,
                "info.conf: key 'blog_name' in section [tistory] is empty; it names the blog "
                "(https://NAME.tistory.com): fill it in, or give the blog's address with "
                "--blog-site");
  }
  for (char c : blog_name) {
    if (!is_label_char(c)) {
      throw Error(Kind::settings,
                  "info.conf: key 'blog_name' in section [tistory] must be the NAME of "
                  "https://NAME.tistory.com (letters, digits and '-'), but it is '" +
                      blog_name + "'");
    }
  }
  return "https://" + text::ascii_lower(blog_name) + ".tistory.com";
}

// The tail starts at the first '/', '?', '#' or '@' after the scheme, and only an empty tail or a
// lone "/" passes. So a path, a query, a fragment or user info before the host all give nothing. A
// port of 443 is left out of the result.
std::optional<std::string> https_origin(const std::string& url) {
  const http::Origin origin = http::origin_of(url);
  const size_t scheme_end = url.find("://");
  const size_t path = scheme_end == std::string::npos ? std::string::npos
                                                      : url.find_first_of("/?#@", scheme_end + 3);
  const std::string tail = path == std::string::npos ? std::string() : url.substr(path);
  if (origin.scheme != "https" || origin.host.empty() || !(tail.empty() || tail == "/")) {
    return std::nullopt;
  }
  const bool default_port = origin.port == "443";
  return "https://" + origin.host + (default_port ? "" : ":" + origin.port);
}

std::string site_of_problem(const std::string& shown) {
  return "--blog-site must be the blog's https address, such as https://myblog.tistory.com, "
         "not '" +
         shown + "'";
}

std::string site_of(const std::string& url) {
  std::optional<std::string> origin = https_origin(url);
  if (!origin) throw Error(Kind::usage, site_of_problem(url));
  return *origin;
}

std::string sign_in_address(const std::string& blog_origin, const std::string& site) {
  std::string origin = blog_origin;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin + "/auth/login?redirectUrl=" + text::percent_encode(site + "/manage");
}

// Both the origin and the path must match. "/manage" and "/manage/posts" pass, but "/manager" does
// not.
bool reached_manage(const std::string& url, const std::string& site) {
  if (!(http::origin_of(url) == http::origin_of(site))) return false;
  const std::string path = path_of(url);
  return path == "/manage" || path.starts_with("/manage/");
}

std::string editor_referer(const std::string& site) {
  return site + "/manage/newpost/?type=post&returnURL=%2Fmanage%2Fposts%2F";
}

// A site other than https throws logic_error at construction, so the cookies never go out over
// anything else.
EditorSession::EditorSession(http::Client& client, std::string agent, std::string site,
                             std::vector<Cookie> cookies)
    : client_(client),
      agent_(std::move(agent)),
      site_(std::move(site)),
      cookies_(std::move(cookies)) {
  if (http::origin_of(site_).scheme != "https") {
    throw std::logic_error("the editor session goes over https only");
  }
}

// Built fresh for each request from cookies_. The X-XSRF-TOKEN header repeats the XSRF-TOKEN
// cookie and is left out when there is no such cookie.
http::Headers EditorSession::headers(bool json) const {
  http::Headers headers = {
      {"User-agent", agent_},
      {"Accept", json ? "application/json, text/plain, */*" : "text/html,application/xhtml+xml"},
      {"Origin", site_},
      {"Referer", editor_referer(site_)},
      {"Cookie", cookie_header(cookies_)}};
  if (std::optional<std::string> xsrf = cookie_value(cookies_, "XSRF-TOKEN")) {
    headers.emplace_back("X-XSRF-TOKEN", *xsrf);
  }
  return headers;
}

// The client is told not to follow redirects so that this loop can vet each Location before the
// cookies go to it.
http::Response EditorSession::get(const std::string& path, bool json) {
  const http::Call call{.credentialed = true, .follow_redirects = false};
  const http::Origin home = http::origin_of(site_);
  std::string address = site_ + path;
  for (int redirects = 0;; ++redirects) {
    http::Response reply = client_.get(address, headers(json), call);
    const std::string what = "GET " + address;
    if (reply.status == 401) throw SessionEnded(what + " answered 401");
    // Any reply that carries a location is handled as a redirect, whatever its status. A sign-in
    // target is checked before the origin, so a redirect to accounts.kakao.com reports an ended
    // session, not a foreign origin.
    if (!reply.location.empty()) {
      if (is_sign_in_address(reply.location)) {
        throw SessionEnded(what + " was redirected to the sign-in page");
      }
      if (!(http::origin_of(reply.location) == home)) {
        throw Error(Kind::reply, what + " was redirected to " + reply.location +
                                     " in another origin, which the session's cookies never "
                                     "follow");
      }
      if (redirects == kMaxRedirects) {
        throw Error(Kind::reply,
                    what + " was redirected more than " + std::to_string(kMaxRedirects) + " times");
      }
      // The next request uses the location as given, and `what` names that new address.
      address = reply.location;
      continue;
    }
    if (reply.status != 200) {
      throw Error(Kind::reply, what + " answered with status " + std::to_string(reply.status));
    }
    return reply;
  }
}

BlogConfig EditorSession::blog_config() {
  http::Response reply = get("/manage", false);
  const std::string page = reply.take_text();
  // The sign-in markers are trusted only when the page has no window.Config, so a real /manage
  // page that mentions /auth/login is still read.
  if (config_text(page).empty() && is_sign_in_page(page)) {
    throw SessionEnded("GET " + site_ + "/manage answered with the sign-in page");
  }
  return read_blog_config(page);
}

std::vector<Category> EditorSession::categories() {
  const std::string address = site_ + "/manage/category.json";
  http::Response reply = get("/manage/category.json", true);
  return read_category_tree(json_text("GET " + address, reply));
}

// Only a body that is not accepted as JSON and also holds a sign-in marker counts as the sign-in
// page. Any other body, JSON or not, is returned for the reader to judge.
std::string EditorSession::json_text(const std::string& what, http::Response& reply) const {
  std::string body = reply.take_text();
  if (!json::accepts(body) && is_sign_in_page(body)) {
    throw SessionEnded(what + " answered with the sign-in page instead of JSON");
  }
  return body;
}

std::optional<bool> EditorSession::need_captcha() {
  const std::string path = "/manage/newpost/?type=post";
  http::Response reply = get(path, false);
  const std::string page = reply.take_text();
  // A page that holds both sign-in markers and a needCaptcha flag is taken as the editor page.
  if (is_sign_in_page(page) && !read_need_captcha(page)) {
    throw SessionEnded("GET " + site_ + path + " answered with the sign-in page");
  }
  return read_need_captcha(page);
}

PostList EditorSession::post_list(long long page, std::string_view title) {
  const std::string address = posts_address(site_, page, title);
  // posts_address starts with site_, and get() adds site_ again, so the prefix is cut off here.
  http::Response reply = get(address.substr(site_.size()), true);
  return read_post_list(json_text("GET " + address, reply));
}

// Every location fails, but the sign-in body check runs only for status 200. Any other status,
// such as the daily limit's 403, goes back to the caller unchanged.
void EditorSession::check_post_reply(const std::string& what, const http::Response& reply) const {
  if (reply.status == 401) throw SessionEnded(what + " answered 401");
  if (!reply.location.empty()) {
    if (is_sign_in_address(reply.location)) {
      throw SessionEnded(what + " was redirected to the sign-in page");
    }
    throw Error(Kind::reply,
                what + " was redirected to " + reply.location + ", which a post never follows");
  }
  if (reply.status == 200 && !json::accepts(reply.body) && is_sign_in_page(reply.text())) {
    throw SessionEnded(what + " answered with the sign-in page instead of JSON");
  }
}

http::Response EditorSession::attach(std::FILE* file, const std::string& name) {
  const std::string address = attach_address(site_);
  http::Response reply =
      client_.post_file(address, {}, http::FilePart{kAttachPart, name, file}, headers(true),
                        http::Call{.credentialed = true, .follow_redirects = false});
  check_post_reply("POST " + address, reply);
  return reply;
}

// at_most_once asks the client not to resend, since each post.json request makes a new post.
http::Response EditorSession::post(const std::string& body) {
  const std::string address = post_address(site_);
  http::Response reply = client_.post_json(
      address, body, headers(true),
      http::Call{.credentialed = true, .at_most_once = true, .follow_redirects = false});
  check_post_reply("POST " + address, reply);
  return reply;
}

}  // namespace ferry::editor
