// Peak resident memory of the built ferry binary while it moves large bodies against the local
// stand-in. The figure is the child's ru_maxrss as GNU time (/usr/bin/time -f %M) reports it
// from wait4: started from this (much larger) process directly, the child's ru_maxrss would
// start from this process's own peak, which exec carries over from the shared address space.
//
//   download 300 MB video   ferry download URL FILE
//   download 300 MB image   ferry download URL FILE
//   upload 300 MB image     ferry upload FILE
//   migrate, 300 MB video   ferry migrate URL: an article whose one video is 300 MB
//   migrate, 300 MB image   ferry migrate URL: an article whose one image is 300 MB (downloaded
//                           and uploaded by the media stage)
//   migrate, 5 MB page      ferry migrate URL: a 5 MB page with hundreds of (small) images and
//                           dozens of (small) videos
//
// The stand-in generates the large bodies as it sends them and discards what it receives, so
// that it holds none of them whole itself. Prints one line per run and exits non-zero when a
// target is missed. Usage: memory_bench [MB of the large bodies, default 300]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_blog.hpp"
#include "bench_pages.hpp"
#include "support/community_site.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::bench {
namespace {

namespace fs = std::filesystem;
using testing::StandIn;

// Serves `bytes` generated on the fly at `path`.
void serve_generated(StandIn& server, const std::string& path, std::size_t bytes) {
  server.on("GET", path, [bytes](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(bytes, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               static const std::string chunk = [] {
                                 std::string c(64 * 1024, '\0');
                                 for (std::size_t i = 0; i < c.size(); ++i) {
                                   c[i] = static_cast<char>((i * 131) ^ (i >> 7));
                                 }
                                 return c;
                               }();
                               std::size_t n =
                                   std::min(length, chunk.size() - offset % chunk.size());
                               return sink.write(chunk.data() + offset % chunk.size(), n);
                             });
  });
}

struct Run {
  std::string what;
  std::vector<std::string> args;
  long target_mb;
};

}  // namespace
}  // namespace ferry::bench

int main(int argc, char** argv) {
  using namespace ferry;
  using namespace ferry::bench;
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  const std::size_t big = mb << 20;

  StandIn server;
  server.server().set_keep_alive_max_count(100000);
  testing::CommunitySite site(server);
  const std::string o = server.origin();
  serve_generated(server, "/big/video.mp4", big);
  serve_generated(server, "/big/image.jpg", big);
  accept_and_discard(server);
  server.fallback([](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(2048, 'm'), "image/jpeg");  // every small medium of the pages
  });
  std::string video_page = site.add_article(
      {"/service/board/park/video",
       {"큰 영상"},
       "2023-05-01 12:34:56",
       "<p><span class=\"fr-video fr-dvb\" contenteditable=\"false\"><video controls=\"\">"
       "<source src=\"" +
           o +
           "/big/video.mp4\" type=\"video/mp4\"></video>"
           "<a image_url=\"" +
           o + "/small/video.gif\"></a></span></p>"});
  std::string image_page = site.add_article({"/service/board/park/image",
                                             {"큰 사진"},
                                             "2023-05-01 12:34:56",
                                             "<p><img src=\"" + o + "/big/image.jpg\"></p>"});
  std::string long_page =
      site.add_article(article(shape_for(5'000'000), o, "/service/board/park/long"));

  testing::TempDir dir;
  dir.write("info.conf", testing::conf_text(testing::sample_settings()));
  const std::vector<std::string> common = {
      "--blog-origin", o, "--community-origin", o, "--ca-file", StandIn::ca_file().string()};
  const std::string mb_text = std::to_string(mb) + " MB";
  const std::vector<Run> runs = {
      {"start-up only (ferry --version)", {"--version"}, 32},
      {"download " + mb_text + " video", {"download", o + "/big/video.mp4", "video.mp4"}, 32},
      {"download " + mb_text + " image", {"download", o + "/big/image.jpg", "image.jpg"}, 32},
      {"upload " + mb_text + " image", {"upload", "image.jpg"}, 32},
      {"migrate, " + mb_text + " video", {"migrate", "--to", "tistory-api", video_page}, 32},
      {"migrate, " + mb_text + " image", {"migrate", "--to", "tistory-api", image_page}, 32},
      {"migrate, 5 MB page, " + std::to_string(shape_for(5'000'000).images) + " images, " +
           std::to_string(shape_for(5'000'000).videos) + " videos",
       {"migrate", "--to", "tistory-api", long_page},
       64},
  };
  bool all_met = true;
  std::printf("%-44s %10s %8s %8s  %s\n", "run", "peak RSS", "target", "time", "status");
  for (const Run& run : runs) {
    std::vector<std::string> args = common;
    args.insert(args.end(), run.args.begin(), run.args.end());
    testing::ProcessOptions options;
    options.cwd = dir.path();
    options.env["TZ"] = "Asia/Seoul";
    options.timeout_seconds = 600;
    const fs::path report = dir / "peak-rss.txt";
    options.wrapper = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    auto start = std::chrono::steady_clock::now();
    testing::ProcessResult r = testing::run_ferry(args, options);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double peak = std::strtod(testing::read_file(report).c_str(), nullptr) / 1024.0;
    bool met = r.status == 0 && peak < static_cast<double>(run.target_mb);
    all_met = all_met && met;
    std::printf("%-44s %7.1f MB %5ld MB %7.2fs  %s\n", run.what.c_str(), peak, run.target_mb,
                seconds,
                r.status != 0 ? ("exit " + std::to_string(r.status) + ": " + r.err).c_str()
                : met         ? "ok"
                              : "MISSED");
    std::fflush(stdout);
  }
  std::error_code ignored;
  fs::remove(dir / "video.mp4", ignored);
  fs::remove(dir / "image.jpg", ignored);
  return all_met ? 0 : 1;
}
