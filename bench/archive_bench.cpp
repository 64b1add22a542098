// Time per article, archive against migrate, on the same stand-in: one article page with four
// images and a video block (file and preview), read, its media fetched, then either uploaded and
// posted to the stand-in blog or saved into an archive folder (page, record, index, manifest).
//
//   Migrate   migrate_article to the blog (blog::ApiDestination)
//   Archive   migrate_article to an archive folder (ArchiveDestination, HTML)
//   ArchiveMd the same, as Markdown
//   FromArchive  migrate_article from that archive folder (ArchiveSource) to the blog: the page
//             and media read from disk, each medium checked against its SHA-256 as it is copied
#include <benchmark/benchmark.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "archive/archive_destination.hpp"
#include "archive/source.hpp"
#include "bench_article.hpp"
#include "bench_blog.hpp"
#include "blog/destination.hpp"
#include "community/source.hpp"
#include "pipeline/migrate_article.hpp"
#include "support/community_site.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::bench {
namespace {

namespace fs = std::filesystem;

struct Stand {
  testing::StandIn server;
  testing::CommunitySite site{server};
  testing::TempDir dir;
  testing::TestContext context;
  std::string url;

  Stand() {
    accept_and_discard(server);
    const std::string o = server.origin();
    std::string body = benchmark_body(site);
    url = site.add_article(
        {"/service/board/park/18000001", {"벤치마크"}, "2020-01-02 03:04:05", body});
    settings::Settings s = testing::sample_settings();
    context.use(testing::test_config(o, o, s, dir / "staging"));
  }
  ~Stand() { context.release(); }
};

Stand& stand() {
  static Stand s;
  return s;
}

void Migrate(benchmark::State& state) {
  Stand& s = stand();
  Quiet quiet;
  community::Source source(s.context);
  blog::ApiDestination blog(s.context);
  for (auto _ : state)
    pipeline::migrate_article(s.context.run_context(), source, blog, source.identify(s.url));
}

void archive_with(benchmark::State& state, archive::Format format) {
  Stand& s = stand();
  Quiet quiet;
  int n = 0;
  community::Source source(s.context);
  for (auto _ : state) {
    fs::path out = s.dir / ("archive-" + std::to_string(n++));
    {
      archive::ArchiveDestination destination(out, format);
      pipeline::migrate_article(s.context.run_context(), source, destination,
                                source.identify(s.url));
    }
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
}

// The same article, published to the blog from an archive folder written once beforehand.
void FromArchive(benchmark::State& state) {
  Stand& s = stand();
  Quiet quiet;
  fs::path out = s.dir / "source-archive";
  if (!fs::exists(out)) {
    community::Source site(s.context);
    archive::ArchiveDestination destination(out, archive::Format::html);
    pipeline::migrate_article(s.context.run_context(), site, destination, site.identify(s.url));
  }
  archive::ArchiveSource source(out);
  blog::ApiDestination blog(s.context);
  for (auto _ : state)
    pipeline::migrate_article(s.context.run_context(), source, blog, source.identify(s.url));
}

void Archive(benchmark::State& state) { archive_with(state, archive::Format::html); }
void ArchiveMd(benchmark::State& state) { archive_with(state, archive::Format::markdown); }

BENCHMARK(Migrate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FromArchive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Archive)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ArchiveMd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ferry::bench

BENCHMARK_MAIN();
