// CPU per article end to end: the built ferry binary migrating articles from the stand-in site
// onto the stand-in blog, beside gumbo's bare parse of the same page in this process.
//
//   one     ferry migrate URL, one article per run; CPU is the child's ru_utime + ru_stime as
//           wait4 reports it (everything: start-up, TLS, the page, the media, the post)
//   batch   ferry migrate --all --password-stdin over `batch` articles of the same shape (the
//           sign-in and the member's list included), CPU divided by the articles
//   gumbo   gumbo_parse_with_options + gumbo_destroy_output of the page, errors not recorded
//           (as the HTML layer parses), CPU time of this thread, warm (this process's memory
//           already mapped: no page faults)
//   cold    the same parse once in a fresh process (this program, --parse-once FILE, started
//           through bash's exec as run_command does), its whole CPU: start-up, reading the
//           file and the page faults of the tree's memory included, as ferry's are
//   peak    the child's ru_maxrss in a separate run of `ferry migrate URL` started by GNU time
//           (/usr/bin/time -f %M): started from this process directly, the child's ru_maxrss
//           would begin at this process's own peak, which exec carries over; GNU time's user
//           and system seconds of that run are printed beside it (to 10 ms)
//
// Pages: 200 KB with 10 images (30 KB each) and a video block (a 2 MB video and its preview);
// 5 MB without media. Prints medians of `runs` runs (argument 1, default 5).
//
// With FERRY_BENCH_CALLGRIND=DIR set, each case also runs `ferry migrate URL` once under
// valgrind --tool=callgrind, writing DIR/callgrind.<case number>.out (for callgrind_annotate).
// With FERRY_BENCH_WRAPPER="PROGRAM ARGS…" (absolute path; "%c" is the case number), each case
// also runs it once started by that program, e.g. "/usr/bin/strace -c -o /tmp/strace.%c".
#include <gumbo.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_blog.hpp"
#include "bench_pages.hpp"
#include "support/community_site.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::bench {
namespace {

using testing::StandIn;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double gumbo_ms(const std::string& text) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  double start = thread_cpu_ms();
  GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
  gumbo_destroy_output(&options, output);
  return thread_cpu_ms() - start;
}

struct Case {
  std::string name;
  PageShape shape;
  int batch;  // articles in the batch run
};

}  // namespace
}  // namespace ferry::bench

int main(int argc, char** argv) {
  using namespace ferry;
  using namespace ferry::bench;
  if (argc == 3 && std::string(argv[1]) == "--parse-once") {  // the cold parse, in its own process
    gumbo_ms(testing::read_file(argv[2]));
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();

  StandIn server;
  server.server().set_keep_alive_max_count(100000);
  testing::CommunitySite site(server);
  const std::string o = server.origin();
  accept_and_discard(server);
  server.fallback([](const httplib::Request& req, httplib::Response& res) {
    bool video = req.path.size() > 4 && req.path.compare(req.path.size() - 4, 4, ".mp4") == 0;
    res.set_content(std::string(video ? 2u << 20 : 30u << 10, 'v'),
                    video ? "video/mp4" : "image/jpeg");
  });

  const std::vector<Case> cases = {{"200 KB, 10 images, 2 MB video", {200'000, 10, 1}, 10},
                                   {"5 MB, no media", {5'000'000, 0, 0}, 4}};
  const std::vector<std::string> common = {
      "--blog-origin", o, "--community-origin", o, "--ca-file", StandIn::ca_file().string()};

  std::printf("%-30s %9s %9s %9s %9s %6s %6s %6s %9s %12s\n", "page", "gumbo", "cold", "one",
              "batch", "one/g", "bat/g", "one/c", "peak RSS", "user+sys (s)");
  int failures = 0;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Case& kase = cases[c];
    std::vector<std::string> paths;
    std::vector<std::vector<std::string>> list(1);
    for (int i = 0; i < kase.batch; ++i) {
      paths.push_back("/service/board/park/" + std::to_string(100 * (c + 1) + i));
      site.add_article(article(kase.shape, o, paths.back()));
      list[0].push_back(paths.back());
    }
    site.set_list_pages(list);
    const std::string url = o + paths[0];

    const std::string text = testing::CommunitySite::article_page(article(kase.shape, o, paths[0]));
    std::vector<double> gumbo, cold, one, batch;
    for (int r = 0; r < std::max(runs, 5); ++r) gumbo.push_back(gumbo_ms(text));

    testing::TempDir dir;
    const std::string page_file = dir.write("page.html", text).string();
    for (int r = 0; r < runs; ++r) {
      testing::ProcessOptions cold_options;
      cold_options.timeout_seconds = 600;
      cold.push_back(testing::run_command({self, "--parse-once", page_file}, cold_options).cpu_ms);
    }
    dir.write("info.conf", testing::conf_text(testing::sample_settings()));
    testing::ProcessOptions options;
    options.cwd = dir.path();
    options.env["TZ"] = "Asia/Seoul";
    options.timeout_seconds = 600;
    auto check = [&](const testing::ProcessResult& r, const char* what) {
      if (r.status == 0) return true;
      std::fprintf(stderr, "%s: %s run: exit %d: %s\n", kase.name.c_str(), what, r.status,
                   r.err.c_str());
      ++failures;
      return false;
    };
    // Each `ferry migrate URL` starts from no journal, as the first publication of the article:
    // with the journal of an earlier run, it would be skipped as already published.
    const auto without_journal = [&dir] { std::filesystem::remove(dir / "ferry-journal.tsv"); };
    for (int r = 0; r < runs; ++r) {
      std::vector<std::string> args = common;
      args.insert(args.end(), {"migrate", "--to", "tistory-api", url});
      without_journal();
      testing::ProcessResult result = testing::run_ferry(args, options);
      if (!check(result, "one")) break;
      one.push_back(result.cpu_ms);

      without_journal();
      args = common;
      args.insert(args.end(), {"migrate", "--to", "tistory-api", "--all", "--user", "myid",
                               "--password-stdin"});
      testing::ProcessOptions batch_options = options;
      batch_options.input = "pw-s3cret!\n";
      result = testing::run_ferry(args, batch_options);
      if (!check(result, "batch")) break;
      batch.push_back(result.cpu_ms / kase.batch);
    }

    std::vector<std::string> args = common;
    args.insert(args.end(), {"migrate", "--to", "tistory-api", url});
    testing::ProcessOptions peak_options = options;
    const std::filesystem::path report = dir / "peak-rss.txt";
    peak_options.wrapper = {"/usr/bin/time", "-f", "%M %U %S", "-o", report.string()};
    without_journal();
    testing::ProcessResult peak_run = testing::run_ferry(args, peak_options);
    double peak = 0, user = 0, sys = 0;
    if (check(peak_run, "peak")) {
      std::istringstream(testing::read_file(report)) >> peak >> user >> sys;
      peak /= 1024.0;
    }

    if (const char* profile = std::getenv("FERRY_BENCH_CALLGRIND")) {
      testing::ProcessOptions callgrind_options = options;
      callgrind_options.timeout_seconds = 3600;
      callgrind_options.wrapper = {"/usr/bin/valgrind", "--tool=callgrind", "--quiet",
                                   "--callgrind-out-file=" + std::string(profile) + "/callgrind." +
                                       std::to_string(c + 1) + ".out"};
      without_journal();
      check(testing::run_ferry(args, callgrind_options), "callgrind");
    }
    if (const char* wrapper = std::getenv("FERRY_BENCH_WRAPPER")) {
      testing::ProcessOptions wrapped = options;
      wrapped.timeout_seconds = 3600;
      std::istringstream words(wrapper);
      for (std::string word; words >> word;) {
        for (std::size_t at; (at = word.find("%c")) != std::string::npos;) {
          word.replace(at, 2, std::to_string(c + 1));
        }
        wrapped.wrapper.push_back(word);
      }
      without_journal();
      check(testing::run_ferry(args, wrapped), "wrapped");
    }

    double g = median(gumbo), k = median(cold), a = median(one), b = median(batch);
    std::printf("%-30s %6.1f ms %6.1f ms %6.1f ms %6.1f ms %6.2f %6.2f %6.2f %6.1f MB %6.2f+%.2f\n",
                kase.name.c_str(), g, k, a, b, a / g, b / g, a / k, peak, user, sys);
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
