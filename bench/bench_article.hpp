#pragma once
// What the per-article benchmarks share: the benchmark article's media served by the site's
// stand-in (four 200 KB images and a video block: a 1 MB file and a 50 KB preview), the console
// lines kept off while timing, and the check that an article went through.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>

#include "pipeline/migrate_article.hpp"
#include "support/community_site.hpp"

namespace ferry::bench {

// Serves the benchmark article's media at `site` and returns its body, pointing at them.
inline std::string benchmark_body(testing::CommunitySite& site) {
  const std::string o = site.origin();
  std::string body = "<p>벤치마크 본문 &amp; 글</p>\n";
  for (int i = 0; i < 4; ++i) {
    std::string path = "/m/photo" + std::to_string(i) + ".jpg";
    site.add_media(path, std::string(200 * 1024, static_cast<char>('a' + i)), 200, "image/jpeg");
    body += "<p><img src=\"" + o + path + "\"/></p>\n";
  }
  site.add_media("/v/clip.mp4", std::string(1 << 20, 'v'), 200, "video/mp4");
  site.add_media("/v/still.jpg", std::string(50 * 1024, 's'), 200, "image/jpeg");
  body +=
      "<span class=\"fr-video fr-dvb\" contenteditable=\"false\"><video controls=\"\">"
      "<source src=\"" +
      o + "/v/clip.mp4\" type=\"video/mp4\"/></video><a image_url=\"" + o +
      "/v/still.jpg\"></a></span>\n";
  return body;
}

// Console lines off while timing.
struct Quiet {
  std::ostringstream sink;
  std::streambuf* previous = std::cout.rdbuf(sink.rdbuf());
  ~Quiet() { std::cout.rdbuf(previous); }
};

// Whether `result` is the article published; otherwise the benchmark ends with why not.
inline bool published(benchmark::State& state, const pipeline::ArticleResult& result) {
  if (result.media_failed) {
    state.SkipWithError(("media: " + pipeline::describe_failure(result.media_failure)).c_str());
    return false;
  }
  if (!result.publication || result.publication->state != pipeline::PublishState::published) {
    state.SkipWithError(
        ("not published: " + (result.publication ? result.publication->said : std::string("-")))
            .c_str());
    return false;
  }
  return true;
}

}  // namespace ferry::bench
