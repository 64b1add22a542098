// The media scan (plan_media: video blocks, image tags and their addresses) on hostile bodies,
// in milliseconds per MB of body. The patterns' lazy quantifiers would make a backtracking
// engine go polynomial on these; RE2 stays linear.
//
//   OpenVideoSpans   thousands of `<span class="fr-video` openings on 100 KB lines, no </span>
//   OpenImgTags      thousands of `<img` tags closed by ">" instead of "/>"
//   SrcRuns          image tags with hundreds of src= attributes each
//   VideoOverLines   video blocks whose </span> comes after the fourth line feed
//   SitePage         a real body (serialised), for comparison
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_pages.hpp"
#include "community/article_page.hpp"
#include "community/markup.hpp"
#include "pipeline/media_plan.hpp"

namespace ferry::bench {
namespace {

// `unit` repeated up to `bytes`, with a line feed every `line` bytes.
std::string repeated(const std::string& unit, std::size_t bytes, std::size_t line = 100'000) {
  std::string out;
  out.reserve(bytes + unit.size() + 1);
  std::size_t since_break = 0;
  while (out.size() < bytes) {
    out += unit;
    since_break += unit.size();
    if (since_break >= line) {
      out += '\n';
      since_break = 0;
    }
  }
  return out;
}

std::string body_of(const std::string& kind, std::size_t bytes) {
  if (kind == "OpenVideoSpans") {
    return repeated("<span class=\"fr-video fr-dvb\" contenteditable=\"false\">영상 ", bytes);
  }
  if (kind == "OpenImgTags") {
    return repeated("<img src=\"https://cdn.clien.net/data/file/photo.jpg\" alt=\"x\">", bytes);
  }
  if (kind == "SrcRuns") {
    std::string tag = "<img";
    for (int i = 0; i < 400; ++i)
      tag += " src=\"https://cdn.clien.net/" + std::to_string(i) + ".jpg\"";
    return repeated(tag + "/>", bytes);
  }
  if (kind == "VideoOverLines") {
    return repeated(
        "<span class=\"fr-video\"><video>\n<source src=\"https://cdn.clien.net/v.mp4\"/>\n\n\n"
        "</video><a image_url=\"https://cdn.clien.net/v.gif\"></a></span>",
        bytes);
  }
  std::string page = article_page(shape_for(bytes), "https://cdn.clien.net");
  return community::parse_article(page, "https://www.clien.net/service/board/park/1").body;
}

template <int kKind>
void Scan(benchmark::State& state) {
  static const char* const kinds[] = {"OpenVideoSpans", "OpenImgTags", "SrcRuns", "VideoOverLines",
                                      "SitePage"};
  const std::string body = body_of(kinds[kKind], static_cast<std::size_t>(state.range(0)));
  std::size_t turns = 0;
  double ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pipeline::MediaPlan plan = pipeline::plan_media(body, community::body_markup());
    ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    turns = plan.images.size() + plan.videos.size();
    benchmark::DoNotOptimize(plan);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["ms_per_MB"] =
      ms / static_cast<double>(state.iterations()) / (static_cast<double>(body.size()) / 1e6);
  state.counters["turns"] = static_cast<double>(turns);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);
}

BENCHMARK_TEMPLATE(Scan, 0)->Name("OpenVideoSpans")->Apply(sizes);
BENCHMARK_TEMPLATE(Scan, 1)->Name("OpenImgTags")->Apply(sizes);
BENCHMARK_TEMPLATE(Scan, 2)->Name("SrcRuns")->Apply(sizes);
BENCHMARK_TEMPLATE(Scan, 3)->Name("VideoOverLines")->Apply(sizes);
BENCHMARK_TEMPLATE(Scan, 4)->Name("SitePage")->Apply(sizes);

}  // namespace
}  // namespace ferry::bench

BENCHMARK_MAIN();
