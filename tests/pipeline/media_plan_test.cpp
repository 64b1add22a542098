// The media plan follows the markup the source gave with the article, and nothing else: a body of
// another markup is planned, staged and rewritten by that markup's video blocks and preview
// anchors, a plain body has image tags alone, and the pipeline's own text names no markup of
// any site.
#include "pipeline/media_plan.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/media_rewrite.hpp"
#include "pipeline/media_scan.hpp"
#include "pipeline/migrate_article.hpp"
#include "platform/html/html.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Bodies of another editor: a video block is a figure of the class "clip", its preview the
// data-still attribute of the figure itself, and the article the body's <article class="post">.
std::shared_ptr<const pipeline::BodyMarkup> figure_markup() {
  static const auto markup =
      std::make_shared<const pipeline::BodyMarkup>(pipeline::BodyMarkup::Parts{
          R"(<figure class="clip"[^>]*>.*?</figure>)",
          {"figure", "clip"},
          {"figure", "data-still"},
          {"article", "post"},
      });
  return markup;
}

// A figure block, a block of the community site's editor (which this markup does not know) and
// an image, each naming media of its own.
const std::string kFigure =
    R"(<figure class="clip" data-still="https://m/still.jpg"><video><source src="https://m/a.mp4">)"
    R"(</video></figure>)";
const std::string kOtherBlock =
    R"(<span class="fr-video"><video><source src="https://m/b.mp4"></video>)"
    R"(<a image_url="https://m/b.gif"></a></span>)";
const std::string kImage = R"(<img src="https://m/p.png?w=1&amp;h=2"/>)";
const std::string kBody =
    "<article class=\"post\"><p>x</p>" + kFigure + kOtherBlock + kImage + "</article>";

TEST(MediaPlan, FollowsTheMarkupTheSourceGave) {
  const pipeline::MediaPlan plan = pipeline::plan_media(kBody, figure_markup());
  ASSERT_EQ(plan.videos.size(), 1u);
  EXPECT_EQ(plan.videos[0].block, kFigure);
  EXPECT_EQ(plan.videos[0].sources, Texts{"https://m/a.mp4"});
  EXPECT_EQ(plan.videos[0].preview, "https://m/still.jpg");
  ASSERT_EQ(plan.images.size(), 1u);
  EXPECT_EQ(plan.images[0].tag, kImage);
  EXPECT_EQ(plan.images[0].sources, Texts{"https://m/p.png?w=1&h=2"});
  EXPECT_EQ(plan.markup, figure_markup());

  // A plain body's markup has no video blocks: the same body plans its image alone.
  const pipeline::MediaPlan plain = pipeline::plan_media(kBody, pipeline::plain_markup());
  EXPECT_TRUE(plain.videos.empty());
  ASSERT_EQ(plain.images.size(), 1u);
  EXPECT_EQ(plain.images[0].tag, kImage);

  EXPECT_THROW((void)pipeline::plan_media(kBody, nullptr), std::logic_error);
}

// The tree's rewrite turns the markup's preview anchor, not another's, and the body's root is the
// markup's.
TEST(MediaPlan, TheRewriteAndTheRootFollowTheMarkup) {
  const html::Document document = html::Document::parse(kBody);
  const pipeline::BodyMarkup& markup = *figure_markup();
  html::Element root = pipeline::body_root(document, markup);
  const pipeline::MediaReferences references = {{"https://m/still.jpg", "/up/still.jpg"},
                                                {"https://m/b.gif", "/up/b.gif"},
                                                {"https://m/a.mp4", "/up/a.mp4"}};
  const std::string rewritten = root.outer_html(pipeline::media_rewrite(
      references, {{"https://m/a.mp4", "https://m/still.jpg"}}, markup.preview()));
  EXPECT_EQ(rewritten,
            "<article class=\"post\"><p>x</p><figure class=\"clip\" data-still=\"/up/still.jpg\">"
            "<video poster=\"/up/still.jpg\"><source src=\"/up/a.mp4\"/></video></figure>"
            "<span class=\"fr-video\"><video><source src=\"https://m/b.mp4\"/></video>"
            "<a image_url=\"https://m/b.gif\"></a></span>"
            "<img src=\"https://m/p.png?w=1&amp;h=2\"/></article>");
  EXPECT_TRUE(markup.video_element().matches(*document.first("figure", "class", "clip")));
  EXPECT_FALSE(markup.video_element().matches(*document.first("span", "class", "fr-video")));
}

// A source of the test's own, whose one article has the figure markup and whose media come from
// memory.
class FigureSource : public pipeline::Source {
 public:
  std::vector<pipeline::ArticleId> list_articles() override { return {}; }
  pipeline::ArticleId identify(const std::string& given) override {
    return {given, "b", "1", "figure-1"};
  }
  pipeline::Article read(const pipeline::ArticleId& id) override {
    return {id, "title", kBody, 1700000000, figure_markup()};
  }
  void fetch_medium(const std::string& address, std::FILE* sink) override {
    fetched.push_back(address);
    std::fputs(("bytes of " + address).c_str(), sink);
    std::fflush(sink);
  }
  Texts fetched;
};

// A destination that keeps what it was handed, with the traits the test gives it.
class KeepingDestination : public pipeline::Destination {
 public:
  explicit KeepingDestination(pipeline::Traits traits) : traits_(std::move(traits)) {}
  const pipeline::Traits& traits() const override { return traits_; }
  std::string time_shown(const pipeline::Article&) const override { return "t"; }
  std::optional<std::string> store_medium(const pipeline::StagedMedium& medium) override {
    stored.push_back(medium.name + " " + medium.address);
    return "ref:" + medium.name;
  }
  pipeline::Publication publish(const pipeline::Article&, const pipeline::MediaPlan& plan,
                                const pipeline::PlacedMedia& media) override {
    for (const pipeline::PlannedVideo& video : plan.videos) blocks.emplace_back(video.block);
    for (const pipeline::StoredMedium& medium : media.stored) {
      placed.push_back(std::string(medium.markup) + " -> " + medium.reference);
    }
    return {pipeline::PublishState::published, 200, "https://d/1", ""};
  }
  pipeline::Traits traits_;
  Texts stored, blocks, placed;
};

// One article of the figure markup through migrate_article: the source's markup is planned,
// fetched and placed, and the preview is staged under the name the destination's traits give.
TEST(MediaPlan, AnArticleIsMigratedByItsSourcesMarkup) {
  TempDir dir;
  TestContext context(
      test_config("https://127.0.0.1:9", "https://127.0.0.1:9", sample_settings(), dir / "stage"));
  const struct {
    const char* what;
    std::function<std::string(std::string_view)> preview_name;
    std::string preview;  // the preview's staged name
  } cases[] = {
      {"named after its own address", {}, "still.jpg"},
      {"named by the destination", pipeline::gif_preview_name, "a.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FigureSource source;
    pipeline::Traits traits;
    traits.preview_name = c.preview_name;
    KeepingDestination destination(traits);
    StdoutCapture out;
    pipeline::ArticleResult result =
        pipeline::migrate_article(context.run_context(), source, destination, source.identify("https://s/1"));
    ASSERT_TRUE(result.publication.has_value());
    EXPECT_EQ(result.publication->state, pipeline::PublishState::published);
    EXPECT_EQ(source.fetched,
              (Texts{"https://m/a.mp4", "https://m/still.jpg", "https://m/p.png?w=1&h=2"}));
    EXPECT_EQ(destination.stored,
              (Texts{c.preview + " https://m/still.jpg", "p.png https://m/p.png?w=1&h=2"}));
    EXPECT_EQ(destination.blocks, Texts{kFigure});
    EXPECT_EQ(destination.placed,
              (Texts{kFigure + " -> ref:" + c.preview, kImage + " -> ref:p.png"}));
    EXPECT_EQ(out.lines().front(), "a.mp4 " + c.preview);
    EXPECT_EQ(names_in(dir / "stage"), Texts{});
  }
}

// Nothing the pipeline says names a site's markup: every file under src/pipeline is free of the
// community site's names for its body and its articles.
TEST(MediaPlan, ThePipelineNamesNoSitesMarkup) {
  const fs::path pipeline_dir = fs::path(FERRY_SOURCE_DIR) / "src" / "pipeline";
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(pipeline_dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++files;
    for (const char* name : {"fr-video", "image_url", "post_article", "community/"}) {
      EXPECT_EQ(text.find(name), std::string::npos) << entry.path() << " names " << name;
    }
    // The site's name in any case; "client" is another word.
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t at = lower.find("clien"); at != std::string::npos;
         at = lower.find("clien", at + 1)) {
      EXPECT_EQ(lower.substr(at, 6), "client") << entry.path() << " names the site";
    }
  }
  EXPECT_GT(files, 20u);
}

}  // namespace
}  // namespace ferry::testing
