#pragma once
// Article pages for the benchmarks, in the community site's markup: paragraphs of Korean text
// with links and emphasis, images and video blocks spread evenly through the body.

#include <cstddef>
#include <string>

#include "support/community_site.hpp"

namespace ferry::bench {

struct PageShape {
  std::size_t bytes;   // the body's size, about
  std::size_t images;  // image tags, each with one source address
  std::size_t videos;  // video blocks, each with one source and a preview
};

// A shape for a page of `bytes`: an image per 12 KB and a video per 120 KB, at least 8 and 1.
inline PageShape shape_for(std::size_t bytes) {
  return {bytes, std::max<std::size_t>(8, bytes / 12000), std::max<std::size_t>(1, bytes / 120000)};
}

inline std::string image_markup(const std::string& origin, std::size_t n) {
  return "<p><img src=\"" + origin + "/data/file/photo_" + std::to_string(n) +
         ".jpg\" alt=\"사진 " + std::to_string(n) + "\" width=\"640\" height=\"480\"></p>\r\n";
}

inline std::string video_markup(const std::string& origin, std::size_t n) {
  std::string name = origin + "/data/video/clip_" + std::to_string(n);
  return "<p><span class=\"fr-video fr-dvb fr-draggable\" contenteditable=\"false\">"
         "<video controls=\"\" preload=\"metadata\"><source src=\"" +
         name + ".mp4\" type=\"video/mp4\"></video><a image_url=\"" + name +
         "_preview.gif\"></a></span></p>\r\n";
}

inline std::string paragraph(std::size_t n) {
  return "<p>오늘은 " + std::to_string(n) +
         "번째 이야기입니다. 날씨가 좋아서 한강 공원에 다녀왔어요 &amp; 사진도 찍었습니다. "
         "<b>강조한 부분</b>과 <a href=\"https://www.clien.net/service/board/park/" +
         std::to_string(1000 + n) +
         "\" target=\"_blank\">링크</a>도 있습니다.<br>"
         "여러 줄에 걸친 글은 이렇게 이어집니다 &lt;인용&gt;.</p>\r\n";
}

// The inner HTML of the article element, with media addresses under `origin`.
inline std::string article_body(const PageShape& shape, const std::string& origin) {
  const std::size_t media = shape.images + shape.videos;
  std::string body;
  body.reserve(shape.bytes + 4096);
  std::size_t images = 0, videos = 0, paragraphs = 0;
  for (std::size_t m = 0; m < media; ++m) {
    // Text up to this medium's share of the body, then the medium; videos spread among images.
    std::size_t until = shape.bytes * (m + 1) / (media + 1);
    while (body.size() < until) body += paragraph(++paragraphs);
    bool video = videos < shape.videos && (m + 1) * shape.videos >= (videos + 1) * media;
    body += video ? video_markup(origin, ++videos) : image_markup(origin, ++images);
  }
  while (body.size() < shape.bytes) body += paragraph(++paragraphs);
  return body;
}

inline testing::CommunitySite::Article article(const PageShape& shape, const std::string& origin,
                                               const std::string& path = "/service/board/park/1") {
  return {path, {"[잡담]", "벤치마크 글"}, "2023-05-01 12:34:56", article_body(shape, origin)};
}

inline std::string article_page(const PageShape& shape, const std::string& origin) {
  return testing::CommunitySite::article_page(article(shape, origin));
}

}  // namespace ferry::bench
