#pragma once
// The blog's editor session as the stand-in serves it: the sign-in page a browser is sent to,
// /manage with its window.Config, the editor page with its needCaptcha flag, the category
// tree, attachments (attach.json) and their images on the stand-in's own image host (/dna/…),
// posts (post.json) and the post list (posts.json); only a request carrying the known
// TSSESSION cookie is signed in. Faults on demand: an ended session in each of its forms, a
// captcha, the daily limit after so many posts, a refusal. Every request is recorded by the
// stand-in.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/standin.hpp"

namespace ferry::testing {

class EditorService {
 public:
  // How the blog shows a session that has ended.
  enum class Ended {
    redirect_to_sign_in,  // 302 to /auth/login?redirectUrl=…
    redirect_to_kakao,    // 302 to https://accounts.kakao.com/login/…
    unauthorized,         // 401
    sign_in_page,         // the JSON endpoints answer 200 with the sign-in page
  };

  // Serves the editor endpoints on `server`; `session` is the TSSESSION value signed in.
  explicit EditorService(StandIn& server, std::string session = "tss-5f2a9c41d7e8b036");

  const std::string& session() const { return session_; }
  // The blog's title in its window.Config.
  static std::string title() { return "내 블로그"; }
  // The category lines `ferry login tistory` prints for the tree served.
  static std::string category_lines();
  // Serves `title` as the blog's title and `category_names` as its categories (at the top
  // level, ids 1, 2, … in this order) instead of title() and the default tree.
  void show_blog(std::string title, std::vector<std::string> category_names);

  // Every later /manage request shows the session as ended in that form (nothing: signed in
  // by the cookie again).
  void end_session(std::optional<Ended> how);
  // The sign-in page (GET /auth/login?redirectUrl=…): until `ready`, a page that reloads itself
  // every half second, as a user takes time to sign in; then it sets the session's cookies
  // (TSSESSION and __T_ for the whole host, one more for another path) and redirects to
  // redirectUrl.
  void sign_in_ready(bool ready) { sign_in_ready_ = ready; }
  // The editor page's needCaptcha flag.
  void need_captcha(bool need);

  // A post as the blog keeps it (and lists it).
  struct Post {
    std::string id, title, published, created, visibility;
    std::vector<std::string> attachments;  // the kage texts the post listed
    long long category = 0;                // the category's id it was sent with
  };
  // An upload as the blog keeps it: the part it came in, and the kage text of its reply.
  struct Upload {
    std::string file_name, bytes, kage, cdn_path;
  };
  std::vector<Post> posts() const;
  std::vector<Upload> uploads() const;
  // Puts a post in the list as if made earlier ("YYYY-MM-DD HH:MM", Korean time); its id.
  std::string add_post(const std::string& title, const std::string& published,
                       const std::string& created);
  // Dates each new post now (Korean time) instead of with the `published` it was sent with.
  void date_posts_now(bool now);
  // After `count` more posts, every post is refused with the daily limit's 403 (nothing: none).
  void daily_limit_after(std::optional<int> count);
  // The next post is refused with `status` and {"message": message}.
  void refuse_next_post(int status, const std::string& message);
  // The post list's address on the stand-in, "https://127.0.0.1:PORT/ID".
  std::string post_address(const std::string& id) const { return server_.origin() + "/" + id; }
  // "YYYY-MM-DD HH:MM" of `seconds` since the Unix epoch, Korean time.
  static std::string korean_minute(long long seconds);

 private:
  // Whether `request` carries the signed-in session; otherwise answers as the session ended.
  bool signed_in(const httplib::Request& request, httplib::Response& response, bool json);

  StandIn& server_;
  std::string session_;
  std::atomic<bool> sign_in_ready_{false};
  mutable std::mutex mutex_;
  std::optional<Ended> ended_;
  std::string blog_title_ = title();
  std::optional<std::vector<std::string>> category_names_;
  bool need_captcha_ = false;
  std::vector<Post> posts_;
  std::vector<Upload> uploads_;
  int next_id_ = 100;
  bool date_now_ = false;
  std::optional<int> posts_left_;
  std::optional<std::pair<int, std::string>> refusal_;
};

}  // namespace ferry::testing
