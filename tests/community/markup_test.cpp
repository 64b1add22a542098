// The community site's body markup as the pipeline's media scan runs it: which text is a video
// block, where a block names its preview, which parsed element is a block and which the body's
// root; and the key an article is named by.
#include "community/markup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "community/article_page.hpp"
#include "pipeline/media_scan.hpp"
#include "platform/html/html.hpp"
#include "support/failure.hpp"

namespace ferry::testing {
namespace {

using Views = std::vector<std::string_view>;

struct ViewCase {
  const char* what;
  std::string input;
  Views expected;
};

TEST(CommunityMarkup, VideoBlocks) {
  const std::string block =
      R"(<span class="fr-video fr-fvc"><video><source src="v.mp4"></video></span>)";
  const ViewCase cases[] = {
      {"one block", "<p>" + block + "</p>", {block}},
      {"two blocks", block + "x" + block, {block, block}},
      {"ends at the first </span>, even a nested one",
       R"(<span class="fr-video"><span>in</span>tail</span>)",
       {R"(<span class="fr-video"><span>in</span>)"}},
      {"three line feeds",
       "<span class=\"fr-video\">\na\nb\nc</span>",
       {"<span class=\"fr-video\">\na\nb\nc</span>"}},
      {"three line feeds in a row",
       "<span class=\"fr-video\">\n\n\n</span>",
       {"<span class=\"fr-video\">\n\n\n</span>"}},
      {"four line feeds: no block", "<span class=\"fr-video\">\na\nb\nc\nd</span>", {}},
      {"four line feeds: only the later block",
       "<span class=\"fr-video\">\n\n\n\n</span><span class=\"fr-video\">x</span>",
       {"<span class=\"fr-video\">x</span>"}},
      {"carriage returns are ordinary",
       "<span class=\"fr-video\">\r\n\r\n\r\n\r</span>",
       {"<span class=\"fr-video\">\r\n\r\n\r\n\r</span>"}},
      {"tab before class",
       "<span\tclass=\"fr-video\">x</span>",
       {"<span\tclass=\"fr-video\">x</span>"}},
      {"two blanks before class", R"(<span  class="fr-video">x</span>)", {}},
      {"class not first", R"(<span id="v" class="fr-video">x</span>)", {}},
      {"single quotes", R"(<span class='fr-video'>x</span>)", {}},
      {"class not beginning with fr-video", R"(<span class="x fr-video">x</span>)", {}},
      {"exact case", R"(<SPAN class="fr-video">x</SPAN><span class="FR-VIDEO">x</span>)", {}},
      {"no closing span", R"(<span class="fr-video">x</div>)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pipeline::video_blocks(c.input, *community::body_markup()), c.expected);
  }
}

TEST(CommunityMarkup, PreviewAddress) {
  struct Case {
    const char* what;
    std::string block;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"abbr counts", R"(<video></video><abbr image_url="http://h/p.gif"></abbr>)",
       "http://h/p.gif"},
      {"the first one", R"(<a image_url='one.gif'></a><a image_url="two.gif"></a>)", "one.gif"},
      {"either case, no quotes", "<A IMAGE_URL=P.GIF>", "P.GIF"},
      {"after other attributes", R"(<abbr class="x" image_url="p.gif">)", "p.gif"},
      {"element not beginning with a", R"(<b image_url="p.gif">)", std::nullopt},
      {"empty value", R"(<abbr image_url="">)", std::nullopt},
      {"none", R"(<video><source src="v.mp4"></video>)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pipeline::preview_address(c.block, *community::body_markup()), c.expected);
  }
}

// Hostile bodies of about 1 MB. Each must come back with the right (empty) result; a scan that
// restarts from every opening would take minutes here and run into the test time-out.
TEST(CommunityMarkup, HostileBodiesScanInOnePass) {
  std::string spans;
  while (spans.size() < (1u << 20))
    spans += R"(<span class="fr-video fr-fvc">)" + std::string(200, 'x');
  EXPECT_TRUE(pipeline::video_blocks(spans, *community::body_markup()).empty());

  std::string spans_on_lines;
  while (spans_on_lines.size() < (1u << 20)) {
    spans_on_lines += "<span class=\"fr-video\">" + std::string(300, 'y') + "\n";
  }
  spans_on_lines += "\n\n\n</span>";  // four line feeds after the last opening
  EXPECT_TRUE(pipeline::video_blocks(spans_on_lines, *community::body_markup()).empty());
}

// In the parsed tree a video block is the span whose class list holds fr-video, and the body's
// root the first div.post_article.
TEST(CommunityMarkup, TheTreeKnowsBlocksAndTheRoot) {
  html::Document page = html::Document::parse(
      "<div class=\"x\"><span class=\"fr-video\">no root</span></div>"
      "<div class=\"fr-view post_article\"><span class=\"fr-fvc fr-video\">v</span>"
      "<span class=\"fr-videos\">s</span><div class=\"fr-video\">d</div></div>"
      "<div class=\"post_article\">second</div>");
  const pipeline::BodyMarkup& markup = *community::body_markup();
  html::Element root = pipeline::body_root(page, markup);
  EXPECT_EQ(root.outer_html(),
            "<div class=\"fr-view post_article\"><span class=\"fr-fvc fr-video\">v</span>"
            "<span class=\"fr-videos\">s</span><div class=\"fr-video\">d</div></div>");
  std::vector<std::string> blocks;
  for (const html::Child& child : root.children()) {
    if (child.element && markup.video_element().matches(*child.element)) {
      blocks.push_back(child.element->text());
    }
  }
  EXPECT_EQ(blocks, std::vector<std::string>{"v"});
  EXPECT_EQ(markup.preview().tag, "a");
  EXPECT_EQ(markup.preview().attribute, "image_url");

  const html::Document rootless = html::Document::parse("<div class=\"post_articles\">x</div>");
  EXPECT_EQ(failure_of([&] { pipeline::body_root(rootless, markup); }),
            "page: the article body has no div.post_article");
}

// An article's key is "clien-BOARD-NUMBER" as its address gives them, whatever the address.
TEST(CommunityMarkup, ArticleKeys) {
  const struct {
    std::string address;
    std::string key;
  } cases[] = {
      {"https://www.clien.net/service/board/park/18000001", "clien-park-18000001"},
      {"https://www.clien.net/service/board/cm_Key/7?od=T31", "clien-cm_Key-7"},
      {"https://www.clien.net/service/group/clien_all", "clien--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(community::identify(c.address).key, c.key);
  }
  EXPECT_EQ(community::article_key("park", "18000001"), "clien-park-18000001");
}

}  // namespace
}  // namespace ferry::testing
