// Time per article to a real WordPress (Debian's, support/wordpress_site.hpp, started once),
// beside the Open API's on the same article: one article page with four images (JPEGs made by
// PHP's GD, about 200 KB each: WordPress checks what it is given and makes its smaller sizes of
// each) and a video block (a 1 MB MP4 file, a 50 KB JPEG preview), read from the site's
// stand-in, its media fetched, then uploaded and posted.
//
//   WordPress  migrate_article to wordpress::WordPressDestination
//   OpenApi    migrate_article to blog::ApiDestination (the blog's stand-in), the same media
//
// CPU time is the benchmark thread's: ferry's own work. WordPress's is apart, in counters per
// article: `php_ms` and `mariadb_ms`, the utime + stime (from /proc/PID/stat) the site's PHP
// server and database server, children of this process, spent during the iterations.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "bench_article.hpp"
#include "blog/destination.hpp"
#include "community/source.hpp"
#include "pipeline/migrate_article.hpp"
#include "support/blog_service.hpp"
#include "support/community_site.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/wordpress_site.hpp"
#include "wordpress/destination.hpp"

namespace ferry::bench {
namespace {

namespace fs = std::filesystem;

// A noisy picture of `width` by `height` as a JPEG at `quality`, made by PHP's GD into `file`.
std::string jpeg(const testing::WordPressSite& wp, const fs::path& file, int width, int height,
                 int quality) {
  wp.php("mt_srand(" + std::to_string(width * 7 + quality) + ");\n" +
         "$image = imagecreatetruecolor(" + std::to_string(width) + ", " + std::to_string(height) +
         ");\n" +
         "for ($y = 0; $y < imagesy($image); ++$y)\n"
         "  for ($x = 0; $x < imagesx($image); ++$x)\n"
         "    imagesetpixel($image, $x, $y, mt_rand(0, 0xffffff));\n"
         "imagejpeg($image, '" +
         file.string() + "', " + std::to_string(quality) + ");\n");
  return testing::read_file(file);
}

struct Stand {
  testing::WordPressSite wp;
  testing::StandIn site_server;
  testing::StandIn api_server;
  testing::CommunitySite site{site_server};
  testing::BlogService api{api_server};
  testing::TempDir dir;
  testing::TestContext context;
  std::string url;
  std::size_t image_bytes = 0;

  Stand() {
    const std::string o = site_server.origin();
    std::string body = "<p>벤치마크 본문 &amp; 글</p>\n";
    for (int i = 0; i < 4; ++i) {
      std::string path = "/m/photo" + std::to_string(i) + ".jpg";
      std::string bytes =
          jpeg(wp, dir / ("photo" + std::to_string(i) + ".jpg"), 400 + i * 2, 300, 90);
      image_bytes += bytes.size();
      site.add_media(path, bytes, 200, "image/jpeg");
      body += "<p><img src=\"" + o + path + "\"/></p>\n";
    }
    // An MP4's start (its ftyp box, a free box) and an mdat box filling it to 1 MB.
    std::string mp4(
        "\x00\x00\x00\x18"
        "ftypisom\x00\x00\x02\x00isommp41"
        "\x00\x00\x00\x08"
        "free",
        32);
    const std::size_t mdat = (1 << 20) - mp4.size();
    mp4 += std::string{static_cast<char>(mdat >> 24), static_cast<char>((mdat >> 16) & 0xff),
                       static_cast<char>((mdat >> 8) & 0xff), static_cast<char>(mdat & 0xff)};
    mp4 += "mdat";
    mp4 += std::string(mdat - 8, 'v');
    site.add_media("/v/clip.mp4", mp4, 200, "video/mp4");
    site.add_media("/v/still.jpg", jpeg(wp, dir / "still.jpg", 200, 150, 80), 200, "image/jpeg");
    body +=
        "<span class=\"fr-video fr-dvb\" contenteditable=\"false\"><video controls=\"\">"
        "<source src=\"" +
        o + "/v/clip.mp4\" type=\"video/mp4\"/></video><a image_url=\"" + o +
        "/v/still.jpg\"></a></span>\n";
    url = site.add_article(
        {"/service/board/park/18000001", {"벤치마크"}, "2020-01-02 03:04:05", body});
    settings::Settings s = testing::sample_settings();
    context.use(testing::test_config(api_server.origin(), o, s, dir / "staging"));
  }
  ~Stand() { context.release(); }
};

Stand& stand() {
  static Stand s;
  return s;
}

// utime + stime in seconds of every process below this one, by its command name.
std::map<std::string, double> descendants_cpu() {
  struct Entry {
    long parent = 0;
    std::string name;
    double seconds = 0;
  };
  std::map<long, Entry> all;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // gone meanwhile
    // "PID (COMM) STATE PPID …": the name may hold blanks and parentheses; the last ')' ends it.
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    Entry e;
    e.name = stat.substr(open + 1, close - open - 1);
    double utime = 0, stime = 0;
    for (int n = 3; fields >> field; ++n) {  // field 3 is the state
      if (n == 4) e.parent = std::stol(field);
      if (n == 14) utime = std::stod(field);
      if (n == 15) {
        stime = std::stod(field);
        break;
      }
    }
    e.seconds = (utime + stime) / tick;
    all[std::stol(pid)] = e;
  }
  std::map<std::string, double> by_name;
  const long self = getpid();
  for (const auto& [pid, e] : all) {
    for (long up = e.parent; up > 1; up = all.count(up) ? all[up].parent : 0) {
      if (up == self) {
        by_name[e.name] += e.seconds;
        break;
      }
    }
  }
  return by_name;
}

void migrate_each(benchmark::State& state, pipeline::Destination& destination) {
  Stand& s = stand();
  Quiet quiet;
  community::Source source(s.context);
  const pipeline::ArticleId id = source.identify(s.url);
  for (auto _ : state) {
    if (!published(state,
                   pipeline::migrate_article(s.context.run_context(), source, destination, id)))
      break;
  }
}

void WordPress(benchmark::State& state) {
  Stand& s = stand();
  wordpress::WordPressDestination destination(
      s.context, s.wp.origin(), {s.wp.user(), s.wp.application_password()}, "publish");
  const std::map<std::string, double> before = descendants_cpu();
  migrate_each(state, destination);
  std::map<std::string, double> after = descendants_cpu();
  const auto spent = [&](const std::string& prefix) {
    double ms = 0;
    for (const auto& [name, seconds] : after) {
      if (name.rfind(prefix, 0) != 0) continue;
      const auto was = before.find(name);
      ms += (seconds - (was == before.end() ? 0 : was->second)) * 1000;
    }
    return benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
  };
  state.counters["php_ms"] = spent("php");
  state.counters["mariadb_ms"] = spent("mariadb");
  state.counters["image_kb"] = static_cast<double>(s.image_bytes) / 4 / 1024;
}

void OpenApi(benchmark::State& state) {
  Stand& s = stand();
  blog::ApiDestination destination(s.context);
  migrate_each(state, destination);
}

BENCHMARK(WordPress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenApi)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ferry::bench

BENCHMARK_MAIN();
