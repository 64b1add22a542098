// `ferry status` on a large journal: 100,000 lines for two places (each article a pending line,
// then a published, failed or refused one), read in this process (`Journal::read` and
// `for_place` for each place: `Read`; `for_places` for them all at once: `ReadOnePass`), and the
// built binary run on it to its end, plain and with --json, its output thrown away (`Binary`).
// The same for 100,000 lines over 2,000 places (`Places`): each article at two of them, after
// 200 lines of the journal's earlier four-field form (published at the blog's address, published
// without one, failed: those count for every place). Wall time per run, and the child's CPU time
// (`child_cpu_ms`).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pipeline/journal.hpp"
#include "support/helpers.hpp"

extern char** environ;

namespace ferry::bench {
namespace {

constexpr int kLines = 100000;
constexpr int kManyPlaces = 2000;
constexpr int kFourFieldLines = 200;

// A journal of `lines` lines: each article at the blog, then at a WordPress site, each time a
// pending line and its outcome (mostly published; one article in ten failed, one in fifty
// refused, at both).
std::string journal_text(int lines) {
  const char* places[] = {"https://myblog.tistory.com", "https://wp.example"};
  std::string text = "# ferry journal: time, address, outcome, detail, place (tab-separated)\n";
  for (int i = 0; i < lines / 2; ++i) {
    const std::string place = places[i % 2];
    const int article = i / 2;
    const std::string address =
        "https://www.clien.net/service/board/park/" + std::to_string(18000000 + article);
    const std::string time = "2026-05-24T21:40:00+0900\t";
    text += time + address + "\tpending\t\t" + place + "\n";
    if (article % 50 == 7) {
      text += time + address + "\trefused\tstatus 403\t" + place + "\n";
    } else if (article % 10 == 3) {
      text += time + address + "\tfailed\tnetwork: GET " + address + " failed: timed out\t" +
              place + "\n";
    } else {
      text +=
          time + address + "\tpublished\t" + place + "/" + std::to_string(i) + "\t" + place + "\n";
    }
  }
  return text;
}

// A journal of `lines` lines over `places` places: the blog and WordPress sites
// (https://site-N.example), after kFourFieldLines four-field lines; each article goes to two
// places in turn, a pending line and its outcome at each (as journal_text).
std::string many_places_text(int lines, int places) {
  std::string text = "# ferry journal: time, address, outcome, detail, place (tab-separated)\n";
  const std::string time = "2026-05-24T21:40:00+0900\t";
  auto address = [](int article) {
    return "https://www.clien.net/service/board/park/" + std::to_string(18000000 + article);
  };
  for (int i = 0; i < kFourFieldLines; ++i) {
    text += time + address(900000 + i) + "\t";
    if (i % 4 < 2) {
      text += "published\thttps://myblog.tistory.com/" + std::to_string(i) + "\n";
    } else if (i % 4 == 2) {
      text += "published\t\n";  // the blog's
    } else {
      text += "failed\tnetwork: timed out\n";  // every place's
    }
  }
  auto place = [](int n) {
    return n == 0 ? std::string("https://myblog.tistory.com")
                  : "https://site-" + std::to_string(n) + ".example";
  };
  const int pairs = (lines - kFourFieldLines) / 2;
  for (int i = 0; i < pairs; ++i) {
    const int article = i / 2;
    const std::string at = place((article + (i % 2) * (places / 2)) % places);
    text += time + address(article) + "\tpending\t\t" + at + "\n";
    if (article % 50 == 7) {
      text += time + address(article) + "\trefused\tstatus 403\t" + at + "\n";
    } else if (article % 10 == 3) {
      text += time + address(article) + "\tfailed\tnetwork: GET x failed: timed out\t" + at + "\n";
    } else {
      text += time + address(article) + "\tpublished\t" + at + "/" + std::to_string(i) + "\t" + at +
              "\n";
    }
  }
  return text;
}

// The journal of the benchmark's arguments: lines, places.
std::string bench_journal(const benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  return state.range(1) == 2 ? journal_text(lines)
                             : many_places_text(lines, static_cast<int>(state.range(1)));
}

void Read(benchmark::State& state) {
  testing::TempDir dir;
  const auto path = dir.write("ferry-journal.tsv", bench_journal(state));
  for (auto _ : state) {
    const pipeline::Journal::Snapshot snapshot = pipeline::Journal::read(path);
    std::size_t known = 0;
    for (const std::string& place : snapshot.places()) {
      known += snapshot.for_place({place, place == "https://myblog.tistory.com"}).states.size();
    }
    benchmark::DoNotOptimize(known);
  }
}

void ReadOnePass(benchmark::State& state) {
  testing::TempDir dir;
  const auto path = dir.write("ferry-journal.tsv", bench_journal(state));
  for (auto _ : state) {
    const pipeline::Journal::Snapshot snapshot = pipeline::Journal::read(path);
    std::vector<pipeline::Place> places;
    for (const std::string& place : snapshot.places()) {
      places.push_back({place, place == "https://myblog.tistory.com"});
    }
    std::size_t known = 0;
    for (const auto& entries : snapshot.for_places(places)) known += entries.size();
    benchmark::DoNotOptimize(known);
  }
}

// Runs the built ferry with `args` in `dir`, its output thrown away; returns its exit status and
// adds its user and system CPU time to `cpu_ms`.
int run_in(const std::vector<std::string>& args, const std::string& dir, double& cpu_ms) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::string program = FERRY_BINARY;
  std::vector<char*> argv{program.data()};
  std::vector<std::string> words = args;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  cpu_ms += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Binary(benchmark::State& state, const std::vector<std::string>& args) {
  testing::TempDir dir;
  dir.write("info.conf", "[tistory]\nblog_name = myblog\n");
  dir.write("ferry-journal.tsv", bench_journal(state));
  double cpu_ms = 0;
  for (auto _ : state) {
    if (run_in(args, dir.path().string(), cpu_ms) != 0) {
      state.SkipWithError("ferry status failed");
      break;
    }
  }
  // The child's CPU time: the benchmark's own CPU column is this process's.
  state.counters["child_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}

// Arguments: lines, places. Read (every place alone) is left out on 2,000 places: it takes
// places × lines.
BENCHMARK(Read)->Args({kLines, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadOnePass)
    ->Args({kLines, 2})
    ->Args({kLines, kManyPlaces})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Binary, plain, std::vector<std::string>{"status"})
    ->Args({kLines, 2})
    ->Args({kLines, kManyPlaces})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Binary, json, std::vector<std::string>{"status", "--json"})
    ->Args({kLines, 2})
    ->Args({kLines, kManyPlaces})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ferry::bench

BENCHMARK_MAIN();
