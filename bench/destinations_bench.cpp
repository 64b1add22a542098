// Time per article, the blog's editor session against its Open API, on the same stand-ins: one
// article page (a title of its own each time) with four images (200 KB each) and a video block (1
// MB file, 50 KB preview), read from the site's stand-in, its media fetched, then uploaded and
// posted.
//
//   OpenApi  migrate_article to the Open API (blog::ApiDestination, the blog's stand-in)
//   Editor   migrate_article to the editor session (editor::EditorDestination, the editor's
//            stand-in): besides the uploads and the post, the editor page (for its captcha flag)
//            before the uploads and the post list (for the date the blog gave) after the post
//
// The site, the Open API and the editor are three stand-ins of their own, so that each
// destination's requests are counted apart: `requests` per article as the destination's
// stand-in recorded them, with `uploads`, `posts` and (the editor's) `editor_page` and
// `post_list` among them. CPU time is the benchmark thread's: ferry's own work, the stand-ins'
// server threads left out.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_article.hpp"
#include "blog/destination.hpp"
#include "community/source.hpp"
#include "editor/cookies.hpp"
#include "editor/destination.hpp"
#include "pipeline/migrate_article.hpp"
#include "support/blog_service.hpp"
#include "support/community_site.hpp"
#include "support/editor_service.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::bench {
namespace {

struct Stand {
  testing::StandIn site_server;
  testing::StandIn api_server;
  testing::StandIn editor_server;
  testing::CommunitySite site{site_server};
  testing::BlogService api{api_server};
  testing::EditorService editor{editor_server};
  testing::TempDir dir;
  testing::TestContext context;
  std::string body;
  int next = 0;

  Stand() {
    const std::string o = site_server.origin();
    body = benchmark_body(site);
    // Every article number is the same article under a title of its own ("벤치마크 N"), so
    // that the editor's post list, searched by the title, holds one post of it as it would.
    site_server.fallback([this](const httplib::Request& req, httplib::Response& res) {
      const std::string n = req.path.substr(req.path.rfind('/') + 1);
      res.set_content(testing::CommunitySite::article_page(
                          {req.path, {"벤치마크 " + n}, "2020-01-02 03:04:05", body}),
                      "text/html;charset=UTF-8");
    });
    settings::Settings s = testing::sample_settings();
    context.use(testing::test_config(api_server.origin(), o, s, dir / "staging"));
  }
  ~Stand() { context.release(); }

  // The address of an article not migrated before.
  std::string fresh_article() {
    return site_server.origin() + "/service/board/park/" + std::to_string(18000001 + next++);
  }
};

Stand& stand() {
  static Stand s;
  return s;
}

// The requests `server` recorded, by path, summed over the iterations.
struct Counts {
  std::vector<std::string> paths;
  std::vector<double> each = std::vector<double>(paths.size(), 0.0);
  double all = 0;

  void add(const testing::StandIn& server) {
    for (const testing::Recorded& request : server.requests()) {
      all += 1;
      for (std::size_t i = 0; i < paths.size(); ++i) {
        if (request.path == paths[i]) each[i] += 1;
      }
    }
  }
};

// migrate_article of the stand's article to `destination` per iteration; the requests its
// stand-in `server` received, per article, as counters named by `names` (one per path).
void run(benchmark::State& state, pipeline::Destination& destination, testing::StandIn& server,
         const std::vector<std::string>& names, const std::vector<std::string>& paths) {
  Stand& s = stand();
  Quiet quiet;
  community::Source source(s.context);
  Counts counts{paths};
  for (auto _ : state) {
    state.PauseTiming();
    server.clear();
    const pipeline::ArticleId id = source.identify(s.fresh_article());
    state.ResumeTiming();
    const pipeline::ArticleResult result =
        pipeline::migrate_article(s.context.run_context(), source, destination, id);
    state.PauseTiming();
    if (!published(state, result)) break;
    counts.add(server);
    state.ResumeTiming();
  }
  const auto per_article = benchmark::Counter::kAvgIterations;
  state.counters["requests"] = benchmark::Counter(counts.all, per_article);
  for (std::size_t i = 0; i < names.size(); ++i) {
    state.counters[names[i]] = benchmark::Counter(counts.each[i], per_article);
  }
}

void OpenApi(benchmark::State& state) {
  Stand& s = stand();
  blog::ApiDestination destination(s.context);
  run(state, destination, s.api_server, {"uploads", "posts"},
      {"/apis/post/attach", "/apis/post/write"});
}

void Editor(benchmark::State& state) {
  Stand& s = stand();
  std::vector<editor::Cookie> cookies{
      {"TSSESSION", s.editor.session()}, {"__T_", "1"}, {"XSRF-TOKEN", "xsrf-7c1d0e9b22aa"}};
  editor::EditorDestination destination(s.context, s.editor_server.origin(), std::move(cookies));
  run(state, destination, s.editor_server, {"uploads", "posts", "editor_page", "post_list"},
      {"/manage/post/attach.json", "/manage/post.json", "/manage/newpost/", "/manage/posts.json"});
}

BENCHMARK(OpenApi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Editor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ferry::bench

BENCHMARK_MAIN();
