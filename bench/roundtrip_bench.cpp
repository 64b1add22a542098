// Round trips of one article with 50 images against the local stand-in, delay 0: wall time per
// article, requests, and new connections (TLS handshakes) as the HTTP client counts them, against
// the floor of the same number of plain requests over one kept-alive connection.
//
//   Article50Images   migrate_article with a fresh client each time (as one ferry run has)
//   Floor             the same number of small GETs on a fresh client
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_blog.hpp"
#include "bench_pages.hpp"
#include "blog/destination.hpp"
#include "community/source.hpp"
#include "pipeline/migrate_article.hpp"
#include "support/community_site.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::bench {
namespace {

constexpr std::size_t kImages = 50;
// The page, each image's download and upload, the post.
constexpr long kRequests = 2 + 2 * static_cast<long>(kImages);

void report(benchmark::State& state, const http::Stats& stats, double seconds) {
  state.counters["requests"] = static_cast<double>(stats.requests);
  state.counters["connections"] = static_cast<double>(stats.connections);
  state.counters["per_request_ms"] =
      seconds * 1e3 / static_cast<double>(state.iterations()) / static_cast<double>(stats.requests);
}

struct Stage {
  Stage() : site(server) {
    server.server().set_keep_alive_max_count(1'000'000);
    accept_and_discard(server);
    server.fallback([](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'j'), "image/jpeg");  // every image of the page
    });
    url = site.add_article(article({20'000, kImages, 0}, server.origin()));
  }
  ~Stage() { context.release(); }
  void fresh_client() {
    context.use(testing::test_config(server.origin(), server.origin(), testing::sample_settings(),
                                     dir / "staging"));
  }
  testing::StandIn server;
  testing::CommunitySite site;
  testing::TempDir dir;
  std::string url;
  testing::TestContext context;
};

void Article50Images(benchmark::State& state) {
  Stage s;
  http::Stats stats;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    s.fresh_client();
    testing::StdoutCapture quiet;
    community::Source source(s.context);
    blog::ApiDestination destination(s.context);
    pipeline::ArticleResult outcome = pipeline::migrate_article(
        s.context.run_context(), source, destination, source.identify(s.url));
    if (outcome.media_failed || !outcome.publication || outcome.publication->status != 200) {
      state.SkipWithError("the article did not go through");
      break;
    }
    stats = s.context.get().http().stats();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, stats, seconds);
}
BENCHMARK(Article50Images)->Unit(benchmark::kMillisecond)->UseRealTime();

void Floor(benchmark::State& state) {
  Stage s;
  const std::string media = s.server.origin() + "/data/file/photo_1.jpg";
  http::Stats stats;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    s.fresh_client();
    for (long i = 0; i < kRequests; ++i) {
      benchmark::DoNotOptimize(s.context.get().http().get(media));
    }
    stats = s.context.get().http().stats();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  report(state, stats, seconds);
}
BENCHMARK(Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ferry::bench

BENCHMARK_MAIN();
