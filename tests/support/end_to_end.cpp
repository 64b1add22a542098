#include "support/end_to_end.hpp"

#include <filesystem>
#include <utility>

namespace ferry::testing {

EndToEnd::EndToEnd() : site(server), blog(server) { write_conf(sample_settings()); }

EndToEnd::~EndToEnd() { release(); }

void EndToEnd::write_conf(const settings::Settings& s) const { write_conf(conf_text(s)); }

void EndToEnd::write_conf(const std::string& text) const {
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

void EndToEnd::hold(const std::string& method, const std::string& path, StandIn::Handler reply) {
  {
    std::lock_guard lock(hold_mutex_);
    holding_ = true;
  }
  server.on(method, path,
            [this, reply = std::move(reply)](const httplib::Request& req, httplib::Response& res) {
              {
                std::unique_lock lock(hold_mutex_);
                held_ = true;
                hold_changed_.notify_all();
                hold_changed_.wait(lock, [this] { return !holding_; });
              }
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
