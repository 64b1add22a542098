#include "support/end_to_end.hpp"

#include <filesystem>
#include <utility>

namespace ferry::testing {

EndToEnd::EndToEnd() : site(server), blog(server) { write_conf(sample_settings()); }

EndToEnd::~EndToEnd() { release(); }

void EndToEnd::write_conf(const settings::Settings& s) const { write_conf(conf_text(s)); }

void EndToEnd::write_conf(const std::string& text) const {
  // Removing first makes the write create a new file rather than truncate the old one, so the old
  // file's permissions or a link at that name do not carry over; remove only returns false when
  // there is no file yet.
  std::filesystem::remove(dir / "info.conf");
  dir.write("info.conf", text);
}

std::vector<std::string> EndToEnd::command(const std::vector<std::string>& args) const {
  std::vector<std::string> all{"--blog-origin", server.origin(), "--community-origin",
                               server.origin(), "--ca-file",     StandIn::ca_file().string()};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

ProcessOptions EndToEnd::options(std::string input, const std::string& zone) const {
  ProcessOptions o;
  o.cwd = dir.path();
  o.input = std::move(input);
  o.env["TZ"] = zone;
  return o;
}

ProcessResult EndToEnd::run(const std::vector<std::string>& args, std::string input) const {
  return run(args, options(std::move(input)));
}

ProcessResult EndToEnd::run(const std::vector<std::string>& args,
                            const ProcessOptions& options) const {
  return run_ferry(command(args), options);
}

std::string EndToEnd::signed_in(const std::string& eol) const {
  return "현재 로그인 정보 : {'userId': 'myid', 'userPassword': '********', '_csrf': '" +
         site.csrf() + "'}" + eol + "아이디 : myid" + eol + "가입일 : 2012-03-04" + eol +
         "최근접속일 : 2026-12-15" + eol + "게시물 : 57" + eol + "댓글 : 1,024" + eol;
}

std::string EndToEnd::reading(const std::string& url, const std::string& title,
                              const std::string& timestamp) {
  return "\n" + url + " 파싱중..\n" + title + " " + timestamp + "\n";
}

std::string EndToEnd::migrated(const std::string& url, const std::string& title,
                               const std::string& timestamp,
                               const std::vector<std::string>& replacers, const std::string& reply,
                               long long delay) {
  std::string out = "\n" + url + " 파싱중..\n" + title + " " + timestamp + "\n";
  for (const std::string& replacer : replacers) out += replacer + "\n";
  // An empty `reply` stands for the confirmed post, which is printed as the title followed by the
  // success words; any other text replaces that line.
  return out + "파싱완료! 티스토리 포스팅 시작합니다.\n티스토리에 포스팅 중입니다...\n" +
         (reply.empty() ? title + " 이전 성공!" : reply) + "\n" + std::to_string(delay) +
         "초 후에 파싱 시작합니다.\n";
}

std::string EndToEnd::progress(size_t n, size_t of, const std::string& address,
                               const std::string& what) {
  return "[" + std::to_string(n) + "/" + std::to_string(of) + "] " + address + " … " + what + "\n";
}

void EndToEnd::hold(const std::string& method, const std::string& path, StandIn::Handler reply) {
  {
    std::lock_guard lock(hold_mutex_);
    // holding_ is set before the handler is installed, so even the first request that reaches it
    // is parked.
    holding_ = true;
  }
  server.on(method, path,
            [this, reply = std::move(reply)](const httplib::Request& req, httplib::Response& res) {
              {
                std::unique_lock lock(hold_mutex_);
                held_ = true;
                // Waking wait_until_held before blocking lets the test act while this request is
                // still unanswered; held_ stays true once any request has been held.
                hold_changed_.notify_all();
                hold_changed_.wait(lock, [this] { return !holding_; });
              }
              // The reply runs after the lock is dropped, so a slow reply does not block release()
              // or the other held requests.
              reply(req, res);
            });
}

bool EndToEnd::wait_until_held(std::chrono::milliseconds limit) {
  std::unique_lock lock(hold_mutex_);
  return hold_changed_.wait_for(lock, limit, [this] { return held_; });
}

void EndToEnd::release() {
  {
    std::lock_guard lock(hold_mutex_);
    holding_ = false;
  }
  hold_changed_.notify_all();
}

}  // namespace ferry::testing
