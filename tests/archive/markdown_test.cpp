// The archive's Markdown: what stays HTML, and the text rules (escapes, link destinations, the
// front matter's strings).
#include "archive/markdown.hpp"

#include <gtest/gtest.h>

#include <string>

#include "archive/markdown_text.hpp"
#include "community/markup.hpp"
#include "platform/html/html.hpp"

namespace ferry::testing {
namespace {

TEST(ArchiveMarkdown, ComplexTablesAndVideosStayHtml) {
  html::Document doc = html::Document::parse(
      "<div class=\"post_article\"><table><tr><td colspan=\"2\">merged</td></tr></table>"
      "<p>1. not a list</p><p>- nor this</p><p># nor a heading</p></div>");
  std::string md = archive::to_markdown(*doc.first("div", "class", "post_article"), {}, {});
  EXPECT_NE(md.find("<table><tbody><tr><td colspan=\"2\">merged</td></tr></tbody></table>"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("1\\. not a list"), std::string::npos) << md;
  EXPECT_NE(md.find("\\- nor this"), std::string::npos);
  EXPECT_NE(md.find("\\# nor a heading"), std::string::npos);
}

// A video block is the body's markup's: it stays HTML in a block of its own, and a span of
// another kind is inline, where a video has no text to give.
TEST(ArchiveMarkdown, VideoBlocksAreTheMarkupsOwn) {
  html::Document doc = html::Document::parse(
      "<div class=\"post_article\"><p>a</p><span class=\"fr-video\"><video src=\"v.mp4\">"
      "</video></span><span class=\"clip\"><video src=\"w.mp4\"></video></span></div>");
  const html::Element root = *doc.first("div", "class", "post_article");
  EXPECT_EQ(archive::to_markdown(root, {}, community::body_markup()->video_element()),
            "a\n\n<div class=\"video\"><span class=\"fr-video\"><video src=\"v.mp4\"></video>"
            "</span></div>\n");
  EXPECT_EQ(archive::to_markdown(root, {}, {"span", "clip"}),
            "a\n\n<div class=\"video\"><span class=\"clip\"><video src=\"w.mp4\"></video>"
            "</span></div>\n");
}

// The text rules of the Markdown: what would read as markup is escaped, a destination that holds
// what ends one is bracketed, and the front matter's strings are YAML that reads back as the text.
TEST(ArchiveMarkdown, TextRules) {
  struct Escaped {
    std::string text, escaped;
  } texts[] = {
      {"*bold* _it_ `code` [link] <tag> a|b ~x~ &amp; \\",
       "\\*bold\\* \\_it\\_ \\`code\\` "
       "\\[link\\] \\<tag\\> a\\|b \\~x\\~ \\&amp; \\\\"},
      {"한글 # 1. plain", "한글 # 1. plain"},
  };
  for (const Escaped& c : texts) {
    std::string out;
    archive::append_markdown_escaped(out, c.text);
    EXPECT_EQ(out, c.escaped) << c.text;
  }
  struct Line {
    std::string line, escaped;
  } lines[] = {{"# h", "\\# h"},           {"- item", "\\- item"},
               {"+ item", "\\+ item"},     {"= rule", "\\= rule"},
               {"12. x", "12\\. x"},       {"3) x", "3\\) x"},
               {"2020 year", "2020 year"}, {"", ""},
               {"a # b", "a # b"}};
  for (const Line& c : lines) EXPECT_EQ(archive::escape_line_start(c.line), c.escaped) << c.line;
  EXPECT_EQ(archive::link_destination("https://a.example/x?y=1"), "https://a.example/x?y=1");
  EXPECT_EQ(archive::link_destination("a b(c).png"), "<a%20b(c).png>");
  EXPECT_EQ(archive::link_destination(""), "<>");
  EXPECT_EQ(archive::longest_backticks("a `` b ``` c"), 3u);
  EXPECT_EQ(archive::yaml_quoted("제목 \"인용\" \\ \n\t\x01"),
            "\"제목 \\\"인용\\\" \\\\ \\n\\t\\x01\"");
}

}  // namespace
}  // namespace ferry::testing
