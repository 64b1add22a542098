// Finding media in article bodies by HTML's own markup, naming their staged files, and
// plain-text replacement. A source's own markup (its video blocks and their previews) is tested
// with the source: tests/community/markup_test.cpp, and media_plan_test.cpp for any markup.
#include "pipeline/media_scan.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferry::pipeline {
namespace {

using Views = std::vector<std::string_view>;
using Texts = std::vector<std::string>;

// A table row for scans that return views into their input: `what` names the case in the failure
// trace, and `expected` lists the contents of the views in the order they are found.
struct ViewCase {
  const char* what;
  std::string input;
  Views expected;
};

// The same row shape for scans that return strings of their own, such as attribute values taken
// out of a tag.
struct TextCase {
  const char* what;
  std::string input;
  Texts expected;
};

// A tag starts at a lower-case "<img" and ends at the first "/>" after it, and any ">" in between
// stays inside the tag. A line feed before that "/>" drops only that one tag, while a carriage
// return counts as ordinary text.
TEST(MediaScan, ImageTags) {
  const ViewCase cases[] = {
      {"one tag", R"(<p><img src="a.png" /></p>)", {R"(<img src="a.png" />)"}},
      {"two tags in order",
       R"(<img src="a"/>x<img src="b"/>)",
       {R"(<img src="a"/>)", R"(<img src="b"/>)"}},
      {"ends at the first />", "<img a/> b/>", {"<img a/>"}},
      {"a > before /> belongs to the tag",
       R"(<img src="a"><b>x</b>/>)",
       {R"(<img src="a"><b>x</b>/>)"}},
      {"line feed inside: not found", "<img alt=\"x\ny\" src=\"a\"/>", {}},
      {"line feed hides only its own tag",
       "<img alt=\"\n\" src=\"a\"/><img src=\"b\"/>",
       {R"(<img src="b"/>)"}},
      {"carriage return is ordinary",
       "<img alt=\"x\r\ny\"/><img alt=\"\r\" src=\"a\"/>",
       {"<img alt=\"\r\" src=\"a\"/>"}},
      {"upper case is not found", R"(<IMG src="a"/><Img src="b"/>)", {}},
      {"without /> is not found", R"(<img src="a.png">)", {}},
      {"any name beginning with img", "<imgx/>", {"<imgx/>"}},
      {"non-ASCII text inside",
       "<img alt=\"사진\" src=\"한글.png\"/>",
       {"<img alt=\"사진\" src=\"한글.png\"/>"}},
      {"no tags", "<p>plain</p>", {}},
  };
  // SCOPED_TRACE adds the case's label to each failing EXPECT_EQ, and a failing case does not stop
  // the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(image_tags(c.input), c.expected);
  }
}

// The views must point into the body itself. The tag begins after "x", so its data pointer is the
// body's plus 1. ASSERT_EQ stops the test before tags[0] is read from an empty result.
TEST(MediaScan, ImageTagsPointIntoTheBody) {
  const std::string body = R"(x<img src="a"/>y)";
  const auto tags = image_tags(body);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].data(), body.data() + 1);
}

// Attribute names match in either case. The value of the last name ending in "src=" in a tag wins,
// with data-src counted, and an empty last value falls back to an earlier one. An unquoted value
// runs to the ">" and takes its blanks and slash along.
TEST(MediaScan, ImageSources) {
  const TextCase cases[] = {
      {"double quotes", R"(<img src="http://h/a.png" />)", {"http://h/a.png"}},
      {"single quotes", R"(<img src='a.png'/>)", {"a.png"}},
      {"no quotes, to the >", "<img src=a.png>", {"a.png"}},
      {"no quotes take blanks and the slash", "<img src=a.png alt=x />", {"a.png alt=x /"}},
      {"letters in either case", R"(<IMG SRC="A.PNG" />)", {"A.PNG"}},
      {"mixed case", R"(<Img Src='x.gif'/>)", {"x.gif"}},
      {"the last src= wins", R"(<img data-src="d.png" src="s.png"/>)", {"s.png"}},
      {"data-src counts", R"(<img src="s.png" data-src="d.png"/>)", {"d.png"}},
      {"an empty last value falls back", R"(<img src="a.png" data-src=""/>)", {"a.png"}},
      {"no src", R"(<img alt="x"/>)", {}},
      {"empty src", R"(<img src=""/>)", {}},
      {"every img in the tag text", R"(<img src="a"><img src="b"/>)", {"a", "b"}},
      {"capture stops at any quote", R"(<img src="a.png'/>)", {"a.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(image_sources(c.input), c.expected);
  }
}

// The same value rules apply to each <source> element, in document order; an img element gives no
// video source.
TEST(MediaScan, VideoSources) {
  const TextCase cases[] = {
      {"every source in order",
       R"(<video><source src="a.mp4" type="video/mp4"><source src='b.mp4'></video>)",
       {"a.mp4", "b.mp4"}},
      {"either case, no quotes", "<SOURCE SRC=c.mp4>", {"c.mp4"}},
      {"data-src counts", R"(<source data-src="x.mp4">)", {"x.mp4"}},
      {"the last src= wins", R"(<source src="a.mp4" data-src="b.mp4">)", {"b.mp4"}},
      {"an img is no source", R"(<img src="a.png"/>)", {}},
      {"no source", R"(<span class="fr-video"><video></video></span>)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(video_sources(c.input), c.expected);
  }
}

// For example, "media-0123456789abcdef.gif" with ".gif" passes: its length is 6 + 16 + 4 = 26, it
// starts with the prefix, the middle holds lower-case hex digits, and it ends with the extension.
bool looks_generated(const std::string& name, std::string_view extension) {
  const std::string_view prefix = "media-";
  // Checking the exact length first keeps the index loop and the final compare inside the string.
  if (name.size() != prefix.size() + 16 + extension.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  // An upper-case hex digit or any other character here fails the check.
  for (std::size_t i = prefix.size(); i < prefix.size() + 16; ++i) {
    if (std::string_view("0123456789abcdef").find(name[i]) == std::string_view::npos) {
      return false;
    }
  }
  // The rest must equal `extension` exactly, so an empty extension means the name ends right after
  // the sixteen digits.
  return name.compare(prefix.size() + 16, std::string::npos, extension) == 0;
}

TEST(MediaScan, LocalNamesKeptAsTheyAre) {
  const std::string long_name(kMaxNameBytes, 'n');
  const struct {
    std::string address;
    std::string expected;
  } cases[] = {
      {"http://h/dir/a.png", "a.png"},
      {"http://h/a.png?w=100&h=50", "a.png"},
      {"http://h/a.png?x=1/b.jpg", "b.jpg"},  // a slash in the query counts like any other
      {"http://h/a?x=1/b?c=2", "b"},
      {"a.png", "a.png"},
      {"data:image/png;base64,AAAA", "png;base64,AAAA"},
      {"file:///etc/passwd", "passwd"},
      {"http://h/a%2F..%2Fb", "a%2F..%2Fb"},  // nothing is decoded
      {"http://h/...", "..."},
      {"http://h/.hidden", ".hidden"},
      {"http://h/사진 1.jpg", "사진 1.jpg"},
      {"http://h/" + long_name, long_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(local_name(c.address), c.expected);
  }
}

// Empty, "." and ".." names, and names with a backslash, colon or NUL or longer than
// kMaxNameBytes, get a generated name. It keeps a plain extension such as ".png" but not ".p:ng",
// ".jp-g" or ".verylongext".
TEST(MediaScan, UnusableLocalNamesAreReplaced) {
  const struct {
    std::string address;
    std::string_view extension;  // kept from the unusable name
  } cases[] = {
      {"http://h/dir/", ""},
      {"http://h/?x=1", ""},
      {"http://h/..", ""},
      {"http://h/..?x=1", ""},
      {"http://h/.", ""},
      {"..", ""},
      {"http://h/a\\..\\b.png", ".png"},
      {"c:x", ""},
      {"c:x.png", ".png"},
      {"c:x.p:ng", ""},
      {"c:x.verylongext", ""},
      {"c:x.jp-g", ""},
      {std::string("http://h/a\0b.jpg", 16), ".jpg"},
      {"http://h/" + std::string(kMaxNameBytes + 1, 'n'), ""},
      {"http://h/" + std::string(300, 'n') + ".mp4", ".mp4"},
  };
  // Each replacement must have the generated shape, must pass is_safe_name, and must come out the
  // same on a second call for the same address.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string name = local_name(c.address);
    EXPECT_TRUE(looks_generated(name, c.extension)) << name;
    EXPECT_TRUE(is_safe_name(name)) << name;
    EXPECT_EQ(local_name(c.address), name);
  }
  // The name hangs on the whole address, so two folders do not share one staged file.
  EXPECT_NE(local_name("http://a/dir/"), local_name("http://b/dir/"));
  // The hash is 64-bit FNV-1a (its published value for the empty text).
  EXPECT_EQ(local_name(""), "media-cbf29ce484222325");
}

// Only the two all-dot names "." and ".." are rejected, so "..." passes. The length argument in
// std::string("a\0b", 3) keeps the NUL, which a plain literal would cut off.
TEST(MediaScan, SafeNamePredicate) {
  const struct {
    std::string name;
    bool safe;
  } cases[] = {
      {"a.png", true},
      {"...", true},
      {std::string(kMaxNameBytes, 'x'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"c:", false},
      {std::string("a\0b", 3), false},
      {std::string(kMaxNameBytes + 1, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_safe_name(c.name), c.safe);
  }
}

// The name is cut at its first ".mp4" wherever it stands, and ".gif" is added, so "a.mp4x.b" gives
// "a.gif". The match is case-sensitive, so "clip.MP4" and a name without ".mp4" only gain ".gif".
TEST(MediaScan, GifPreviewNames) {
  const struct {
    std::string local;
    std::string expected;
  } cases[] = {
      {"clip.mp4", "clip.gif"}, {"clip.MP4", "clip.MP4.gif"},
      {"a.mp4.mp4", "a.gif"},   {"movie", "movie.gif"},
      {".mp4", ".gif"},         {"x.mp4v", "x.gif"},
      {"a.mp4x.b", "a.gif"},    {"media-0123456789abcdef.mp4", "media-0123456789abcdef.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    EXPECT_EQ(gif_preview_name(c.local), c.expected);
  }
  // A name that would grow too long, or an unsafe one, gets a generated preview name.
  for (const std::string& local : {std::string(kMaxNameBytes - 1, 'v'), std::string("a:b.mp4")}) {
    // The name of kMaxNameBytes - 1 bytes would grow to kMaxNameBytes + 3 with ".gif", and
    // "a:b.mp4" would keep its colon, so both get a generated ".gif" name that is stable across
    // calls.
    SCOPED_TRACE(local);
    const std::string name = gif_preview_name(local);
    EXPECT_TRUE(looks_generated(name, ".gif")) << name;
    EXPECT_EQ(gif_preview_name(local), name);
  }
}

// The scan goes left to right and resumes after each replaced match, so matches never overlap. For
// example, "aabaabaaab" with "aab" matches at 0, 3 and 7, leaving the "a" at 6, which gives "--a-"
// and a count of 3. An empty needle replaces nothing.
TEST(MediaScan, ReplaceAll) {
  const struct {
    std::string text;
    std::string needle;
    std::string replacement;
    std::string expected;
    std::size_t count;
  } cases[] = {
      {"a<b>a<b>", "<b>", "[r]", "a[r]a[r]", 2},
      {"aaa", "aa", "X", "Xa", 1},
      {"ababa", "aba", "X", "Xba", 1},
      {"abababab", "abab", "X", "XX", 2},
      {"aabaabaaab", "aab", "-", "--a-", 3},
      {"abcabc", "abc", "", "", 2},
      {"abc", "abc", "Z", "Z", 1},
      {"ab", "a", "aa", "aab", 1},  // the replacement is not searched again
      {"abc", "", "X", "abc", 0},
      {"abc", "x", "Y", "abc", 0},
      {"ab", "abc", "Y", "ab", 0},
      {"", "a", "Y", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.needle);
    std::string text = c.text;
    // The return value is the number of replacements, while `text` is edited in place and checked
    // on the next line.
    EXPECT_EQ(replace_all(text, c.needle, c.replacement), c.count);
    EXPECT_EQ(text, c.expected);
  }
}

// Hostile bodies of about 1 MB. Each must come back with the right (empty) result; a scan that
// restarts from every opening would take minutes here and run into the test time-out.
TEST(MediaScan, HostileBodiesScanInOnePass) {
  // The body repeats a span opening with no "<img" anywhere, until it reaches 1u << 20 bytes.
  std::string spans;
  while (spans.size() < (1u << 20))
    spans += R"(<span class="fr-video fr-fvc">)" + std::string(200, 'x');
  EXPECT_TRUE(image_tags(spans).empty());

  // No ">" appears anywhere in this body, so no tag ever closes, and both scans must come back
  // empty.
  std::string imgs;
  while (imgs.size() < (1u << 20)) imgs += R"(<img src="a.png" alt=")" + std::string(100, 'z');
  EXPECT_TRUE(image_tags(imgs).empty());
  EXPECT_TRUE(image_sources(imgs).empty());

  // A needle of 1000 'a' then a 'b' almost matches at every position of a text made only of 'a'.
  // Restarting the comparison at each position would take about a billion steps, while the
  // expected count is 0.
  std::string needle(1000, 'a');
  needle += 'b';
  std::string text(1u << 20, 'a');
  EXPECT_EQ(replace_all(text, needle, "X"), 0u);
}

// What the serialiser can write in an attribute value, and numeric references of every form,
// become the characters they stand for; what is no complete reference stays as written.
TEST(MediaScan, DecodeReferences) {
  // Named references decode only in lower case with their semicolon, so "&AMP;" and "&amp" stay as
  // written. Numeric code points of 0, surrogates, values above U+10FFFF and overflowing values
  // become U+FFFD. Decoding is one pass, so "&amp;amp;" gives "&amp;".
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"https://h/a.png?w=1&amp;h=2", "https://h/a.png?w=1&h=2"},
      {"&lt;&gt;&quot;&apos;&#39;&nbsp;", "<>\"''\u00A0"},
      {"&#38;&#x26;&#X26;&#0038;", "&&&&"},
      {"&#xAC00;&#128512;", "가😀"},
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"&amp;amp;", "&amp;"},
      {"&copy;&AMP;&amp&#;&#x;&#12&#x4g;", "&copy;&AMP;&amp&#;&#x;&#12&#x4g;"},
      {"a&", "a&"},
      {"plain", "plain"},
      {"", ""},
  };
  // This loop has no SCOPED_TRACE, so the input streamed into the failure message names the case
  // instead.
  for (const Case& c : cases) EXPECT_EQ(decode_references(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace ferry::pipeline
