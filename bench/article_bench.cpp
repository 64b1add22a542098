// CPU per article, network and blog taken out: gumbo's bare parse of the page against the whole
// preparation of the article (parse, title and time, serialisation of the body, media scan and
// the replacements with made-up replacers).
//
//   Gumbo/<bytes>        (a) gumbo_parse_with_options + gumbo_destroy_output
//   Prepare/<bytes>      (b) parse_article + plan_media + apply_replacements
//   SideBySide/<bytes>   (a) and (b) in the same iteration, with the phases of (b) apart;
//                        counters in milliseconds of CPU time, "ratio" = b / a
//   Replace*/<bytes>     the replacements alone: one pass against one replace_all per medium
#include <benchmark/benchmark.h>
#include <gumbo.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_pages.hpp"
#include "community/article_page.hpp"
#include "community/markup.hpp"
#include "pipeline/media_plan.hpp"
#include "pipeline/media_scan.hpp"
#include "pipeline/replacements.hpp"
#include "platform/html/html.hpp"
#include "platform/sys/clock.hpp"

namespace ferry::bench {
namespace {

const std::string kOrigin = "https://cdn.clien.net";
const std::string kUrl = "https://www.clien.net/service/board/park/1";

const std::string& page(std::size_t bytes) {
  static std::map<std::size_t, std::string> pages;
  auto it = pages.find(bytes);
  if (it == pages.end()) it = pages.emplace(bytes, article_page(shape_for(bytes), kOrigin)).first;
  return it->second;
}

// The parse options of the HTML layer: parse errors are not recorded.
const GumboOptions& gumbo_options() {
  static const GumboOptions options = [] {
    GumboOptions o = kGumboDefaultOptions;
    o.max_errors = 0;
    return o;
  }();
  return options;
}

void gumbo_bare(const std::string& text) {
  GumboOutput* output = gumbo_parse_with_options(&gumbo_options(), text.data(), text.size());
  benchmark::DoNotOptimize(output);
  gumbo_destroy_output(&gumbo_options(), output);
}

std::string made_up_replacer(std::size_t n, const std::string& name) {
  return "[##_Image|kage@bench" + std::to_string(n) + "/" + name +
         "|alignCenter|data-origin-width=\"640\" data-origin-height=\"480\"||_##]";
}

// The stage's replacements, in its order, with made-up replacers.
std::vector<pipeline::Replacement> stage_replacements(const pipeline::MediaPlan& plan) {
  std::vector<pipeline::Replacement> out;
  std::size_t n = 0;
  for (const pipeline::PlannedVideo& v : plan.videos) {
    for (const std::string& s : v.sources) {
      out.push_back(
          {v.block, made_up_replacer(++n, pipeline::gif_preview_name(pipeline::local_name(s)))});
    }
  }
  for (const pipeline::PlannedImage& i : plan.images) {
    for (const std::string& s : i.sources) {
      out.push_back({i.tag, made_up_replacer(++n, pipeline::local_name(s))});
    }
  }
  return out;
}

std::string prepare(const std::string& text) {
  pipeline::Article record = community::parse_article(text, kUrl);
  pipeline::MediaPlan plan = pipeline::plan_media(record.body, record.markup);
  return pipeline::apply_replacements(record.body, stage_replacements(plan));
}

void page_sizes(benchmark::internal::Benchmark* b) {
  for (long bytes : {10'000L, 100'000L, 1'000'000L, 5'000'000L}) b->Arg(bytes);
  b->Unit(benchmark::kMillisecond);
}

void Gumbo(benchmark::State& state) {
  const std::string& text = page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) gumbo_bare(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Gumbo)->Apply(page_sizes);

void Prepare(benchmark::State& state) {
  const std::string& text = page(static_cast<std::size_t>(state.range(0)));
  std::size_t replaced = 0;
  for (auto _ : state) {
    std::string body = prepare(text);
    replaced = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["body_bytes"] = static_cast<double>(replaced);
}
BENCHMARK(Prepare)->Apply(page_sizes);

// The CPU time of this thread, so that other work on the machine does not count.
struct ThreadClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ThreadClock>;
  static constexpr bool is_steady = false;
  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(static_cast<rep>(t.tv_sec) * 1'000'000'000 + t.tv_nsec));
  }
};

void SideBySide(benchmark::State& state) {
  using Clock = ThreadClock;
  const std::string& text = page(static_cast<std::size_t>(state.range(0)));
  double a = 0, parse = 0, pick = 0, serialise = 0, scan = 0, replace = 0;
  std::size_t media = 0;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  bool gumbo_last = false;  // the two take turns to go first, so neither gains from the order
  for (auto _ : state) {
    Clock::duration gumbo_time{};
    auto time_gumbo = [&] {
      auto start = Clock::now();
      gumbo_bare(text);
      gumbo_time = Clock::now() - start;
    };
    if (!gumbo_last) time_gumbo();
    auto t1 = Clock::now();
    Clock::time_point t2, t3, t4, t5, t6;
    {
      html::Document doc = html::Document::parse(text);
      t2 = Clock::now();
      std::string title = doc.select_children("h3", "post_subject", "span").back().text();
      std::string when = doc.select_children("div", "post_author", "span").front().text();
      benchmark::DoNotOptimize(sys::parse_local_time(when));
      auto article = doc.first("div", "class", "post_article");
      t3 = Clock::now();
      std::string content = article->outer_html();
      t4 = Clock::now();
      pipeline::MediaPlan plan = pipeline::plan_media(content, community::body_markup());
      t5 = Clock::now();
      std::vector<pipeline::Replacement> replacements = stage_replacements(plan);
      std::string body = pipeline::apply_replacements(content, replacements);
      t6 = Clock::now();
      benchmark::DoNotOptimize(body);
      benchmark::DoNotOptimize(title);
      media = replacements.size();
    }  // the page's tree and texts go here
    auto t7 = Clock::now();
    if (gumbo_last) time_gumbo();
    gumbo_last = !gumbo_last;
    a += ms(gumbo_time);
    parse += ms(t2 - t1) + ms(t7 - t6);
    pick += ms(t3 - t2);
    serialise += ms(t4 - t3);
    scan += ms(t5 - t4);
    replace += ms(t6 - t5);
  }
  double n = static_cast<double>(state.iterations());
  double b = parse + pick + serialise + scan + replace;
  state.counters["a_gumbo_ms"] = a / n;
  state.counters["b_total_ms"] = b / n;
  state.counters["ratio"] = b / a;
  state.counters["parse_ms"] = parse / n;  // with the tree's destruction
  state.counters["select_ms"] = pick / n;
  state.counters["serialise_ms"] = serialise / n;
  state.counters["scan_ms"] = scan / n;
  state.counters["replace_ms"] = replace / n;
  state.counters["b_ns_per_byte"] = b * 1e6 / n / static_cast<double>(text.size());
  state.counters["media"] = static_cast<double>(media);
}
BENCHMARK(SideBySide)->Apply(page_sizes);

// The replacements alone, on the serialised body of each page.
template <bool kOnePass>
void Replace(benchmark::State& state) {
  const std::string& text = page(static_cast<std::size_t>(state.range(0)));
  std::string content = community::parse_article(text, kUrl).body;
  pipeline::MediaPlan plan = pipeline::plan_media(content, community::body_markup());
  std::vector<pipeline::Replacement> replacements = stage_replacements(plan);
  for (auto _ : state) {
    std::string body = kOnePass ? pipeline::apply_replacements(content, replacements)
                                : pipeline::replace_sequentially(content, replacements);
    benchmark::DoNotOptimize(body);
  }
  state.counters["media"] = static_cast<double>(replacements.size());
}
BENCHMARK_TEMPLATE(Replace, true)->Name("ReplaceOnePass")->Apply(page_sizes);
BENCHMARK_TEMPLATE(Replace, false)->Name("ReplaceSequential")->Apply(page_sizes);

}  // namespace
}  // namespace ferry::bench

BENCHMARK_MAIN();
