// The source and preview addresses are read off each whole match of their pattern rather than
// taken from RE2's capture. On many random tags, mixing cases, the long s (and the Kelvin sign),
// quotes, stray ">" and repeated attributes, they must equal the captures RE2 itself gives for
// the same patterns, for the preview anchor of whichever markup the body has.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pipeline/media_scan.hpp"

namespace ferry::testing {
namespace {

// Capture 1 of every match, left to right, the plain way.
std::vector<std::string> re2_captures(const RE2& re, std::string_view text) {
  // Collects capture 1 of each match as a separate string, so the result can be compared with the
  // vectors of addresses the pipeline returns.
  std::vector<std::string> out;
  re2::StringPiece input(text.data(), text.size()), groups[2];
  std::size_t pos = 0;
  // Searches from pos to the end of the text, unanchored; asking for two groups fills groups[0]
  // with the whole match and groups[1] with capture 1.
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    out.emplace_back(groups[1].data(), groups[1].size());
    // The next search resumes just past the whole match, found by its offset into text, so matches
    // never overlap: two tags side by side give two captures, but a src= inside a tag already
    // matched is not read again.
    pos = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
  }
  return out;
}

// Compiles each pattern text once and hands back the same RE2 for later calls with equal text; the
// options are applied only when a new one is made.
const RE2& pattern(const char* text) {
  RE2::Options o;
  // Without case folding the expected captures would miss the upper-case and mixed-case tags that
  // the pieces produce.
  o.set_case_sensitive(false);
  o.set_log_errors(false);
  // Each RE2 sits behind a unique_ptr, so it keeps its address when the vector grows and
  // references already returned stay valid; the cache lasts for the process.
  static std::vector<std::unique_ptr<RE2>> made;
  for (const auto& re : made) {
    if (re->pattern() == text) return *re;
  }
  made.push_back(std::make_unique<RE2>(text, o));
  return *made.back();
}

TEST(MediaAddresses, EqualRe2sOwnCaptures) {
  // The greedy [^>]* before src= makes a tag with repeated attributes yield its last one that
  // still reaches a '>': in <img src=a src=b> the capture is "b".
  const RE2& img_reg = pattern(R"(<img[^>]*src=[\"']?([^>\"']+)[\"']?[^>]*>)");
  const RE2& mp4_reg = pattern(R"(<source[^>]*src=[\"']?([^>\"']+)[\"']?[^>]*>)");
  const RE2& mp4_img = pattern(R"(<a[^>]*image_url=[\"']?([^>\"']+)[\"']?[^>]*>)");
  // The preview anchor is the a tag's image_url attribute, the same pair the third pattern spells
  // out, so preview_address is held to that pattern.
  const pipeline::BodyMarkup markup({"", {}, {"a", "image_url"}, {}});
  // The piece alt="a>b" puts a '>' inside a quoted value, and every pattern stops the tag at that
  // '>', since [^>] cannot cross it.
  const std::vector<std::string> pieces = {"<img",
                                           "<IMG",
                                           "<iMg",
                                           "<source",
                                           "<SOURCE",
                                           "<\xC5\xBFource",
                                           "<a",
                                           "<A",
                                           "<audio",
                                           " src=",
                                           " SRC=",
                                           " sRc=",
                                           " \xC5\xBFrc=",
                                           "src=",
                                           "data-src=",
                                           " image_url=",
                                           " IMAGE_URL=",
                                           "image_url=",
                                           "\"",
                                           "'",
                                           "\"\"",
                                           "''",
                                           ">",
                                           "/>",
                                           " ",
                                           "=",
                                           "x.png",
                                           "https://cdn.example.com/a.jpg?w=1&amp;h=2",
                                           "사진",
                                           "\xC5\xBF",
                                           "\n",
                                           "\r\n",
                                           "\t",
                                           "\xFF",
                                           "<",
                                           "src",
                                           "=\"",
                                           "alt=\"a>b\""};
  // A fixed seed makes every run build the same texts, so a failure, printed with its text, can be
  // reproduced.
  std::mt19937 random(42);
  // Draws uniformly from 0 to n-1; n is always the size of a non-empty list here, so n - 1 cannot
  // wrap.
  auto pick = [&](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  const std::vector<std::string> openings = {"<img", "<source", "<a", "<IMG", "<\xC5\xBFource"};
  const std::vector<std::string> keys = {" src=", " image_url=", " \xC5\xBFrc=", "SRC="};
  int found = 0;
  for (int round = 0; round < 60000; ++round) {
    std::string text = openings[pick(openings.size())];
    // Adds 1 to 12 pieces; one draw in four takes an attribute key, so keys turn up more often
    // than their share of the pieces.
    for (std::size_t i = 1 + pick(12); i > 0; --i) {
      text += pick(4) == 0 ? keys[pick(keys.size())] : pieces[pick(pieces.size())];
    }
    auto expected_images = re2_captures(img_reg, text);
    auto expected_videos = re2_captures(mp4_reg, text);
    auto expected_preview = re2_captures(mp4_img, text);
    found +=
        static_cast<int>(expected_images.size() + expected_videos.size() + expected_preview.size());
    // Sources must match every capture in order, while the preview below takes only the first.
    ASSERT_EQ(pipeline::image_sources(text), expected_images) << text;
    ASSERT_EQ(pipeline::video_sources(text), expected_videos) << text;
    std::optional<std::string> preview;
    // With no match the preview must stay empty, not hold an empty string.
    if (!expected_preview.empty()) preview = expected_preview.front();
    ASSERT_EQ(pipeline::preview_address(text, markup), preview) << text;
  }
  EXPECT_GT(found, 8000);  // the pieces make many matches, not just misses
}

// Another markup's anchor, whose names hold "k" and "s": RE2 matches U+212A (Kelvin sign) for a
// "k" in either case as it matches U+017F (long s) for an "s".
TEST(MediaAddresses, AnotherAnchorEqualsRe2sOwnCaptures) {
  // Both letters of the attribute name can be matched by the folding characters the pieces
  // include.
  const RE2& anchor = pattern(R"(<kbd[^>]*data-ks=[\"']?([^>\"']+)[\"']?[^>]*>)");
  const pipeline::BodyMarkup markup({"", {}, {"kbd", "data-ks"}, {}});
  const std::vector<std::string> pieces = {"<kbd",
                                           "<KBD",
                                           "<\u212Abd",
                                           "<k",
                                           " data-ks=",
                                           " DATA-KS=",
                                           " data-\u212A\u017F=",
                                           " data-k\u017F=",
                                           "data-ks",
                                           "\u212A",
                                           "\"",
                                           "'",
                                           ">",
                                           " ",
                                           "=",
                                           "p.gif",
                                           "\n",
                                           "<"};
  const std::vector<std::string> openings = {"<kbd", "<KBD", "<\u212Abd", "<kBd"};
  // A different fixed seed from the first test, so this test draws its own sequence of texts.
  std::mt19937 random(7);
  auto pick = [&](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  int found = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = openings[pick(openings.size())];
    // Adds 1 to 10 pieces drawn evenly; this test has no separate list of keys.
    for (std::size_t i = 1 + pick(10); i > 0; --i) text += pieces[pick(pieces.size())];
    auto expected = re2_captures(anchor, text);
    found += static_cast<int>(expected.size());
    std::optional<std::string> preview;
    if (!expected.empty()) preview = expected.front();
    ASSERT_EQ(pipeline::preview_address(text, markup), preview) << text;
  }
  EXPECT_GT(found, 1000);  // the pieces make many matches, not just misses
}

}  // namespace
}  // namespace ferry::testing
