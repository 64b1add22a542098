#include "support/editor_service.hpp"

#include <nlohmann/json.hpp>

namespace ferry::testing {
namespace {

using nlohmann::json;

const char kSignInPage[] =
    "<!doctype html><html><head><title>티스토리</title></head><body>"
    "<form action=\"https://accounts.kakao.com/login\"><input id=\"loginKey\" name=\"loginKey\">"
    "</form><a href=\"/auth/login\">카카오계정으로 로그인</a></body></html>";

// The value of cookie `name` in a Cookie header, if it is there.
std::optional<std::string> cookie(const std::string& header, const std::string& name) {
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

json category_tree() {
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

std::string EditorService::category_lines() {
  return "클리앙 (403929)\nPhotos & Video (403930)\n일상 (403931)\n";
}

EditorService::EditorService(StandIn& server, std::string session)
    : server_(server), session_(std::move(session)) {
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
    res.set_content(
        "<!doctype html><html><head><title>관리</title><script>window.Config = "
        "{\"blog\":{\"domain\":\"myblog.tistory.com\",\"title\":\"" + title() +
            "\",\"blogSettings\":{\"blogId\":5432}},\"note\":\"a } in a string\"};"
            "</script></head><body><div id=\"root\"></div></body></html>",
        "text/html; charset=utf-8");
  });
  server_.on("GET", "/manage/newpost/", [this](const httplib::Request& req, httplib::Response& res) {
    if (!signed_in(req, res, false)) return;
    std::lock_guard lock(mutex_);
    res.set_content(std::string("<!doctype html><script>window.Editor = {\n  needCaptcha: ") +
                        (need_captcha_ ? "true" : "false") + ",\n  type: \"post\"\n};</script>",
                    "text/html; charset=utf-8");
  });
  server_.on("GET", "/manage/category.json",
             [this](const httplib::Request& req, httplib::Response& res) {
               if (!signed_in(req, res, true)) return;
               res.set_content(category_tree().dump(), "application/json;charset=UTF-8");
             });
}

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

void EditorService::need_captcha(bool need) {
  std::lock_guard lock(mutex_);
  need_captcha_ = need;
}

}  // namespace ferry::testing
