#pragma once
// The blog's editor session as the stand-in serves it: the sign-in page a browser is sent to,
// /manage with its window.Config, the editor page with its needCaptcha flag, and the category
// tree; only a request carrying the known TSSESSION cookie is signed in. Faults on demand: an
// ended session in each of its forms, a captcha. Every request is recorded by the stand-in.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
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

 private:
  // Whether `request` carries the signed-in session; otherwise answers as the session ended.
  bool signed_in(const httplib::Request& request, httplib::Response& response, bool json);

  StandIn& server_;
  std::string session_;
  std::atomic<bool> sign_in_ready_{false};
  mutable std::mutex mutex_;
  std::optional<Ended> ended_;
  bool need_captcha_ = false;
};

}  // namespace ferry::testing
