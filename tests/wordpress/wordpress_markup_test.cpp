// WordPress's own markup of a post's media (wordpress/markup.hpp), written from the parsed body:
// an uploaded image gets its upload's wp-image class and its size, and loses its own srcset and
// sizes; a video block, as the article's markup names it, or a bare <video>, whose video was
// uploaded becomes WordPress's video block; anything not uploaded is written as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pipeline/body_markup.hpp"
#include "platform/html/html.hpp"
#include "wordpress/markup.hpp"

namespace ferry::wordpress {
namespace {

// Bodies whose video block is a <div class="clip"> holding its video, its preview the
// data-still attribute of a <b> inside it, the article a <section class="post">.
std::shared_ptr<const pipeline::BodyMarkup> clip_markup() {
  static const auto markup =
      std::make_shared<const pipeline::BodyMarkup>(pipeline::BodyMarkup::Parts{
          R"(<div class="clip[^>]*>.*?</div>)",
          {"div", "clip"},
          {"b", "data-still"},
          {"section", "post"},
      });
  return markup;
}

const Uploads kUploads = {
    {"https://m/a.png", {11, "https://wp/up/a.png", true, 800, 600}},
    {"https://m/b.jpg", {12, "https://wp/up/b.jpg", true, 0, 0}},
    {"https://m/c.mp4", {13, "https://wp/up/c.mp4", false, 0, 0}},
    {"https://m/still.jpg", {14, "https://wp/up/still.jpg", true, 320, 180}},
    {"https://m/x&y\".mp4", {15, "https://wp/up/x&y\".mp4", false, 0, 0}},
};
const pipeline::VideoPreviews kPreviews = {{"https://m/c.mp4", "https://m/still.jpg"}};

std::string written(const std::string& inner) {
  const html::Document document =
      html::Document::parse("<section class=\"post\">" + inner + "</section>");
  const html::Element root = pipeline::body_root(document, *clip_markup());
  const std::string out = root.outer_html(wordpress_media(kUploads, kPreviews, *clip_markup()));
  const std::string open = "<section class=\"post\">", close = "</section>";
  return out.substr(open.size(), out.size() - open.size() - close.size());
}

TEST(WordPressMarkup, ImagesAndVideosAreWrittenAsWordPressWritesThem) {
  const std::string figure =
      "<figure class=\"wp-block-video\"><video controls src=\"https://wp/up/c.mp4\" "
      "poster=\"https://wp/up/still.jpg\"></video></figure>";
  struct Case {
    const char* what;
    std::string body, expected;
  } cases[] = {
      {"an image gets its class and size", R"(<p><img src="https://m/a.png" alt="x"></p>)",
       R"(<p><img src="https://wp/up/a.png" alt="x" class="wp-image-11" width="800" height="600"/></p>)"},
      {"its own class, size, srcset and sizes",
       R"(<img class="left" width="6" src="https://m/a.png" srcset="https://m/a.png 2x" sizes="9px" height="4">)",
       R"(<img class="left wp-image-11" width="800" src="https://wp/up/a.png" height="600"/>)"},
      {"a class already there is not doubled",
       R"(<img class="wp-image-11" src="https://m/a.png" width="800" height="600">)",
       R"(<img class="wp-image-11" src="https://wp/up/a.png" width="800" height="600"/>)"},
      {"an image of no known size keeps its own", R"(<img src="https://m/b.jpg" width="5">)",
       R"(<img src="https://wp/up/b.jpg" width="5" class="wp-image-12"/>)"},
      {"an image not uploaded is left", R"(<img src="https://m/gone.png" srcset="s 2x">)",
       R"(<img src="https://m/gone.png" srcset="s 2x"/>)"},
      {"a video block, its preview the poster",
       R"(<p>v</p><div class="clip big" contenteditable="false"><video class="own" controls=""><source src="https://m/c.mp4" type="video/mp4"></video><b data-still="https://m/still.jpg"></b></div><p>w</p>)",
       "<p>v</p>" + figure + "<p>w</p>"},
      {"a bare video", R"(<video controls><source src="https://m/c.mp4"></video>)", figure},
      {"a video's own poster stays its poster",
       R"(<video src="https://m/c.mp4" poster="https://m/a.png"></video>)",
       R"(<figure class="wp-block-video"><video controls src="https://wp/up/c.mp4" poster="https://wp/up/a.png"></video></figure>)"},
      {"a video without a preview has no poster",
       R"(<div class="clip"><video><source src="https://m/x&amp;y&quot;.mp4"></video></div>)",
       R"(<figure class="wp-block-video"><video controls src="https://wp/up/x&amp;y&quot;.mp4"></video></figure>)"},
      {"a block whose video was not uploaded is left as it was",
       R"(<div class="clip"><video><source src="https://m/gone.mp4"></video><b data-still="https://m/still.jpg"></b></div>)",
       R"(<div class="clip"><video><source src="https://m/gone.mp4"/></video><b data-still="https://wp/up/still.jpg"></b></div>)"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.body), c.expected) << c.what;
}

}  // namespace
}  // namespace ferry::wordpress
