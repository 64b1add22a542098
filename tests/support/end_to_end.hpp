#pragma once
// The fixture of the tests that run the built ferry end to end: one HTTPS stand-in serving the
// community site, its media and the blog's API; a temporary working directory holding an
// info.conf; runs of the binary pointed at the stand-in; and replies held back until the test
// lets them go (to stop or kill ferry while it waits for one).
//
//   class MigrateAll : public EndToEnd {};
//   TEST_F(MigrateAll, ...) {
//     std::string url = site.add_article({...});
//     ProcessResult r = run({"migrate", url});
//     EXPECT_EQ(r.err, "");
//   }

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "support/blog_service.hpp"
#include "support/community_site.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {

class EndToEnd : public ::testing::Test {
 protected:
  // info.conf holds sample_settings().
  EndToEnd();
  // Lets every held reply go, so that the stand-in's threads end.
  ~EndToEnd() override;

  // Writes info.conf anew: `s` as conf_text writes it, or `text` as it is.
  void write_conf(const settings::Settings& s) const;
  void write_conf(const std::string& text) const;

  // The stand-in's origin as the blog's and the community site's (--blog-origin,
  // --community-origin) and its certificate as the one CA (--ca-file), then `args`.
  std::vector<std::string> command(const std::vector<std::string>& args) const;

  // A run in the working directory, with TZ=`zone` (the site shows Korean time) and `input` on
  // standard input.
  ProcessOptions options(std::string input = "", const std::string& zone = "Asia/Seoul") const;

  // Runs ferry with command(args) to its end: with options(input), or with `options` as given.
  ProcessResult run(const std::vector<std::string>& args, std::string input = "") const;
  ProcessResult run(const std::vector<std::string>& args, const ProcessOptions& options) const;

  // What ferry prints ----------------------------------------------------------------------------
  // What the sign-in to the stand-in site prints on standard output, each line ended by `eol`.
  std::string signed_in(const std::string& eol = "\n") const;
  // What `ferry migrate` prints of an article it reads and posts: its address, `title` and
  // `timestamp`, the blog's replacer for each medium it uploads (`replacers`), then the post and
  // the blog's `reply` ("": the post confirmed), and the pause of `delay` seconds.
  static std::string migrated(const std::string& url, const std::string& title,
                              const std::string& timestamp,
                              const std::vector<std::string>& replacers = {},
                              const std::string& reply = "", long long delay = 0);

  // What ferry prints as it reads an article: its address, then its title and `timestamp`.
  static std::string reading(const std::string& url, const std::string& title,
                             const std::string& timestamp);

  // What a batch says at once, from the signal handler, on the first Ctrl-C (or SIGTERM).
  static constexpr const char* kStopping =
      "\nferry: stopping after the current article (press Ctrl-C again to stop at once)\n";

  // The progress line of a batch's article `n` of `of` at `address`: "[n/of] address … what".
  static std::string progress(size_t n, size_t of, const std::string& address,
                              const std::string& what);

  // Held replies -------------------------------------------------------------------------------
  // Serves `method` `path` with `reply`, after holding each request there until release().
  void hold(const std::string& method, const std::string& path, StandIn::Handler reply);
  // Waits until a request is held (true), or `limit` passes (false).
  bool wait_until_held(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Lets the held requests go, and every later one straight through.
  void release();

 private:
  // Declared before the stand-in, so that they outlive its threads (a held handler waits on
  // them); the destructor lets every held request go before the stand-in stops.
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  bool holding_ = false;
  bool held_ = false;

 protected:
  StandIn server;
  CommunitySite site;
  BlogService blog;
  TempDir dir;
};

}  // namespace ferry::testing
