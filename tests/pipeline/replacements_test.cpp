// Many replacements at once: the result must be exactly that of replacing one needle after
// another over the whole text, whichever way apply_replacements takes. Checked on the cases
// that make the two ways differ, and on many random texts against a plain find-and-replace.
#include "pipeline/replacements.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "community/markup.hpp"
#include "pipeline/media_plan.hpp"
#include "support/fixtures.hpp"

namespace ferry::testing {
namespace {

using pipeline::apply_replacements;
using pipeline::Replacement;
using pipeline::ReplaceMethod;

// The meaning of the stage's replacements, written as plainly as possible: for each one in
// turn, every occurrence left to right, without overlap, over the whole text.
std::string plain(std::string text, const std::vector<Replacement>& replacements) {
  for (const Replacement& r : replacements) {
    if (r.needle.empty()) continue;
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(r.needle, pos)) != std::string::npos;
         pos = hit + r.needle.size()) {
      out.append(text, pos, hit - pos);
      out += r.replacer;
    }
    out.append(text, pos);
    text = std::move(out);
  }
  return text;
}

TEST(Replacements, CasesWhereTurnsInteract) {
  const std::string img_a = "<img src=\"a.png\"/>", img_b = "<img src=\"b.png\"/>";
  const std::string video = "<span class=\"fr-video\"><video>" + img_a + "</video></span>";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> turns;  // needle, replacer
    std::string expected;
    ReplaceMethod method;
  } cases[] = {
      {"needles elsewhere in the body",
       "x" + img_a + "y" + img_b + img_a,
       {{img_a, "[A]"}, {img_b, "[B]"}},
       "x[A]y[B][A]",
       ReplaceMethod::one_pass},
      {"the same tag twice takes two turns",
       img_a + img_a,
       {{img_a, "[1]"}, {img_a, "[2]"}},
       "[1][1]",
       ReplaceMethod::one_pass},
      {"an image inside a video block, video first",
       video + img_a,
       {{video, "[V]"}, {img_a, "[A]"}},
       "[V][A]",
       ReplaceMethod::one_pass},
      {"an image inside a video block, image first",
       video,
       {{img_a, "[A]"}, {video, "[V]"}},
       "<span class=\"fr-video\"><video>[A]</video></span>",
       ReplaceMethod::one_pass},
      {"a needle not in the text", img_a, {{img_b, "[B]"}}, img_a, ReplaceMethod::one_pass},
      {"overlapping occurrences of one needle",
       "<a<a<a>>>",
       {{"<a<a>", "[X]"}},
       "<a[X]>>",
       ReplaceMethod::one_pass},
      {"a replacer holding a later needle",
       img_a,
       {{img_a, "[" + img_b + "]"}, {img_b, "[B]"}},
       "[[B]]",
       ReplaceMethod::sequential},
      {"a replacer completing a later needle across its edge",
       "<img src=\"" + img_a,
       {{img_a, "b.png\"/>"}, {"<img src=\"b.png\"/>", "[B]"}},
       "[B]",
       ReplaceMethod::sequential},
      {"a replacer holding a needle's tail",
       "<p>" + img_a + "</p>",
       {{img_a, "x</p>"}, {"<p>x</p>", "[P]"}},
       "[P]</p>",
       ReplaceMethod::sequential},
      {"a needle holding a replacer",
       "<p>" + img_a + " [A] </p>",
       {{img_a, "[A]"}, {"<p>[A] [A] </p>", "[P]"}},
       "[P]",
       ReplaceMethod::sequential},
      {"an empty replacer joins its neighbours",
       "<b" + img_a + ">",
       {{img_a, ""}, {"<b>", "[B]"}},
       "[B]",
       ReplaceMethod::sequential},
      {"an empty needle replaces nothing",
       img_a,
       {{"", "[E]"}, {img_a, "[A]"}},
       "[A]",
       ReplaceMethod::sequential},
      {"a needle that is no tag",
       "a.png and a.png",
       {{"a.png", "[A]"}},
       "[A] and [A]",
       ReplaceMethod::sequential},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Replacement> replacements;
    for (const auto& [needle, replacer] : c.turns) replacements.push_back({needle, replacer});
    ReplaceMethod method{};
    EXPECT_EQ(apply_replacements(c.text, replacements, &method), c.expected);
    EXPECT_EQ(plain(c.text, replacements), c.expected);
    EXPECT_EQ(method, c.method);
  }
}

// Random texts over a few characters that make tags, needles drawn from them (and some from
// nowhere), replacers that sometimes hold angle brackets, needle parts or nothing. Every other
// round keeps to tags and replacers without angle brackets, which the one pass may take.
TEST(Replacements, RandomTextsMatchThePlainMethod) {
  std::mt19937 random(20261216);
  auto pick = [&](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  const std::string alphabet = "<<>>ab/ ";
  auto random_text = [&](std::size_t max) {
    std::string s(pick(max + 1), ' ');
    for (char& c : s) c = alphabet[pick(alphabet.size())];
    return s;
  };
  int taken[2] = {0, 0};
  for (int round = 0; round < 40000; ++round) {
    const bool tame = round % 2 == 0;
    std::string text = random_text(40);
    std::vector<std::string> needles;
    std::size_t turns = round % 4 == 1 ? 17 + pick(12) : 1 + pick(5);  // many turns: a trie
    for (std::size_t i = 0; i < turns; ++i) {
      std::string needle;
      if (!text.empty() && pick(4) != 0) {
        std::size_t start = pick(text.size());
        needle = text.substr(start, 1 + pick(std::min<std::size_t>(8, text.size() - start)));
        if (tame || pick(2) == 0) {  // usually a tag: from a "<" to a ">"
          std::size_t open = text.find('<', start);
          std::size_t close = open == std::string::npos ? open : text.find('>', open);
          if (close != std::string::npos) needle = text.substr(open, close - open + 1);
        }
      } else {
        needle = random_text(6);
      }
      if (!needles.empty() && pick(6) == 0) needle = needles[pick(needles.size())];
      if (tame && (needle.empty() || needle.front() != '<' || needle.back() != '>')) {
        needle = "<" + needle + ">";
      }
      needles.push_back(needle);
    }
    std::vector<Replacement> replacements;
    for (const std::string& needle : needles) {
      std::string replacer;
      switch (pick(6)) {
        case 0:
          replacer = random_text(5);
          break;
        case 1:
          replacer = needles[pick(needles.size())];
          break;
        case 2:
          replacer = needle.substr(0, pick(needle.size() + 1));
          break;
        default:
          replacer = "[r" + std::to_string(pick(3)) + "]";
          break;
      }
      if (tame) {
        std::erase_if(replacer, [](char c) { return c == '<' || c == '>'; });
        if (replacer.empty()) replacer = "/";
      }
      replacements.push_back({needle, replacer});
    }
    ReplaceMethod method{};
    std::string fast = apply_replacements(text, replacements, &method);
    std::string expected = plain(text, replacements);
    ++taken[method == ReplaceMethod::one_pass ? 0 : 1];
    if (fast != expected) {
      std::string turns_text;
      for (const auto& r : replacements) {
        turns_text += "\n  [" + std::string(r.needle) + "] -> [" + r.replacer + "]";
      }
      FAIL() << "text [" << text << "]" << turns_text << "\ngot      [" << fast << "]\nexpected ["
             << expected << "]";
    }
  }
  // Both ways must have been put to the test many times.
  EXPECT_GT(taken[0], 5000);
  EXPECT_GT(taken[1], 5000);
}

// A later needle made of the text around an earlier needle with that needle's replacer in its
// place: it occurs only once the earlier turn is done. Among many turns (the case where the
// check for replacers inside needles is made with a trie).
TEST(Replacements, NeedlesThatOnlyEarlierTurnsCreate) {
  std::mt19937 random(99);
  auto pick = [&](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    std::vector<std::string> tags;
    for (int i = 0; i < 30; ++i) {
      tags.push_back("<img src=\"" + std::to_string(i) + ".png\"/>");
      text += "<p>" + tags.back() + "</p>";
    }
    std::size_t target = pick(tags.size());
    std::string replacer = "[R" + std::to_string(target) + "]";
    std::vector<std::pair<std::string, std::string>> turns;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      turns.emplace_back(tags[i], i == target ? replacer : "[r" + std::to_string(i) + "]");
    }
    // "<p>" + replacer + "</p>", or more of the text around it, from a "<" to a ">".
    std::string spanning = pick(2) == 0 ? "<p>" + replacer + "</p>" : "<p>" + replacer + "</p><p>";
    std::size_t at = target + 1 + pick(tags.size() - target);
    turns.insert(turns.begin() + static_cast<long>(at), {spanning, "[S]"});
    std::vector<Replacement> replacements;
    for (const auto& [needle, r] : turns) replacements.push_back({needle, r});
    ReplaceMethod method{};
    std::string fast = apply_replacements(text, replacements, &method);
    ASSERT_EQ(fast, plain(text, replacements));
    EXPECT_EQ(method, ReplaceMethod::sequential);
  }
}

// Bodies built like the site's, with the turns the stage makes: each video source, then each
// image source, replaced by a made-up replacer. These take the one pass.
TEST(Replacements, StageTurnsOnRandomBodiesMatchThePlainMethod) {
  std::mt19937 random(7);
  auto pick = [&](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  auto image = [&] {
    return "<img src=\"https://cdn.example.com/p/" + std::to_string(pick(6)) + ".jpg\" alt=\"" +
           (pick(3) == 0 ? "[사진]" : "") + "\"/>";
  };
  auto video = [&] {
    VideoBlock block{.preview = "https://cdn.example.com/v/preview.gif"};
    for (std::size_t i = pick(3); i > 0; --i) {
      block.sources.push_back("https://cdn.example.com/v/" + std::to_string(pick(4)) + ".mp4");
    }
    block.after_video = pick(4) == 0 ? image() : "";  // drawn after the sources, as before
    return video_block(block);
  };
  int one_pass = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string body = "<div class=\"post_article fr-view\">";
    for (std::size_t i = pick(12); i > 0; --i) {
      switch (pick(4)) {
        case 0:
          body += "<p>" + image() + "</p>\n";
          break;
        case 1:
          body += video() + "\n";
          break;
        case 2:
          body += "<p>글 [잡담] &amp; 이야기</p>\r\n";
          break;
        default:
          body += image();
          break;
      }
    }
    body += "</div>";
    pipeline::MediaPlan plan = pipeline::plan_media(body, community::body_markup());
    std::vector<Replacement> replacements;
    int n = 0;
    for (const auto& v : plan.videos) {
      for (std::size_t s = 0; s < v.sources.size(); ++s) {
        replacements.push_back({v.block, "[##_Image|kage@v" + std::to_string(++n) + "|_##]"});
      }
    }
    for (const auto& i : plan.images) {
      for (std::size_t s = 0; s < i.sources.size(); ++s) {
        replacements.push_back({i.tag, "[##_Image|kage@i" + std::to_string(++n) + "|_##]"});
      }
    }
    ReplaceMethod method{};
    ASSERT_EQ(apply_replacements(body, replacements, &method), plain(body, replacements)) << body;
    one_pass += method == ReplaceMethod::one_pass ? 1 : 0;
  }
  EXPECT_EQ(one_pass, 3000);
}

}  // namespace
}  // namespace ferry::testing
