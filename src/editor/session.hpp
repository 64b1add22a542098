#pragma once
// The blog's editor session: requests on the blog's own host (https://BLOG.tistory.com),
// signed in by the cookies of a browser that signed in, with the headers the blog's own editor
// sends. The cookies go only to the blog's own address, only over https, and never along a
// redirect to another origin: redirects are followed here, one by one, within the blog's
// origin alone. A session that has ended shows as a redirect to the sign-in page (the blog's
// /auth/login, or accounts.kakao.com), a 401, or the sign-in page where JSON was expected:
// each fails with SessionEnded.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/cookies.hpp"
#include "editor/posting.hpp"
#include "editor/replies.hpp"
#include "platform/error.hpp"
#include "platform/http/http.hpp"

namespace ferry::editor {

// The blog did not take the session's cookies as signed in. Its message says why and to sign
// in again.
struct SessionEnded : Error {
  explicit SessionEnded(const std::string& why)
      : Error(Kind::refused, "the blog's session is not signed in (" + why +
                                 "): sign in again with ferry login tistory") {}
};

// "https://" + blog_name + ".tistory.com". Fails (kind settings) when `blog_name` is empty or
// is not one host label (letters, digits and '-').
std::string default_site(const std::string& blog_name);

// `url` as the blog's own address: an https origin, lower-cased, without a final "/". Fails
// (kind usage) for anything else (another scheme, a path, a query), quoting it.
std::string site_of(const std::string& url);
// What site_of says of `shown`, an address it does not take.
std::string site_of_problem(const std::string& shown);

// `url` as an https origin (scheme, host, optional port; nothing after it but a final "/"),
// lower-cased, without the default port or a final "/"; nothing for anything else.
std::optional<std::string> https_origin(const std::string& url);

// blog_origin + "/auth/login?redirectUrl=" + the site's /manage, percent-encoded.
std::string sign_in_address(const std::string& blog_origin, const std::string& site);

// Whether a page's address `url` is the site's /manage or a page under it.
bool reached_manage(const std::string& url, const std::string& site);

// The Referer the blog's editor sends.
std::string editor_referer(const std::string& site);

class EditorSession {
 public:
  // `site` as site_of gives it; `cookies` the session's (registered as secrets by the caller).
  EditorSession(http::Client& client, std::string agent, std::string site,
                std::vector<Cookie> cookies);

  // GET /manage: the blog's metadata from its window.Config.
  BlogConfig blog_config();
  // GET /manage/category.json: the category tree.
  std::vector<Category> categories();
  // GET /manage/newpost/?type=post: whether the editor asks for a captcha before a post;
  // nothing when the page holds no flag.
  std::optional<bool> need_captcha();
  // GET posts_address(site, page, title): one page of the post list searched by title.
  PostList post_list(long long page, std::string_view title);

  // POST attach.json, `file` (open for reading) as the part "file" named `name`; POST
  // post.json with `body`, sent at most once. Redirects are not followed: one to the sign-in
  // page fails with SessionEnded, any other with kind reply; a 401, or the sign-in page where
  // JSON was expected, fails with SessionEnded. Any other reply is returned as it came.
  http::Response attach(std::FILE* file, const std::string& name);
  http::Response post(const std::string& body);

  const std::string& site() const { return site_; }

  // The headers of every request: User-agent, Cookie, Origin, Referer, X-XSRF-TOKEN (when the
  // cookies hold an XSRF-TOKEN), Accept (JSON, or HTML for a page).
  http::Headers headers(bool json) const;

 private:
  // GETs `path` on the site, following redirects within its origin (at most 5); a reply other
  // than 200 fails, naming the request.
  http::Response get(const std::string& path, bool json);
  // Fails as attach and post say for a reply to `what`.
  void check_post_reply(const std::string& what, const http::Response& reply) const;
  // The JSON body of a 200 reply to `what`; the sign-in page in its place fails with
  // SessionEnded.
  std::string json_text(const std::string& what, http::Response& reply) const;

  http::Client& client_;
  std::string agent_;
  std::string site_;
  std::vector<Cookie> cookies_;
};

}  // namespace ferry::editor
