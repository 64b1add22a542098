#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/helpers.hpp"

namespace ferry::testing {

std::string blog_conf(const std::string& agent) {
  return "[tistory]\nblog_name = myblog\n[common]\nagent = " + agent + "\n";
}

std::string editor_conf(const std::string& agent, const std::string& category) {
  // editor_conf is blog_conf with the API section appended, so the two always agree on the blog
  // name and the agent.
  return blog_conf(agent) + "[tistory_api]\ndelay = 0\nvisibility = 3\ncategory = " + category +
         "\n";
}

std::string video_block(const VideoBlock& block) {
  std::string out = "<span class=\"" + block.span_class + "\" contenteditable=\"false\"><video " +
                    block.video_attributes + ">";
  for (const std::string& source : block.sources) {
    out += "<source src=\"" + source + "\" type=\"video/mp4\"/>";
  }
  // after_video lands between </video> and the preview anchor, which lets a test place extra
  // markup there.
  return out + "</video>" + block.after_video + "<a image_url=\"" + block.preview +
         "\"></a></span>";
}

std::string video_block(const std::string& source, const std::string& preview) {
  return video_block(VideoBlock{.sources = {source}, .preview = preview});
}

std::string draggable_video_block(const std::string& source, const std::string& preview) {
  return video_block(VideoBlock{
      .sources = {source}, .preview = preview, .span_class = "fr-video fr-dvb fr-draggable"});
}

std::string fixture_image(const std::string& name) {
  const std::filesystem::path path =
      std::filesystem::path(FERRY_SOURCE_DIR) / "tests/fixtures/images" / name;
  std::string content = read_file(path);
  // read_file gives an empty string for a missing file, so an empty fixture file is reported as
  // missing too.
  if (content.empty()) ADD_FAILURE() << "no fixture " << path;
  return content;
}

const std::string& png_like() {
  // The length is passed explicitly because the literal holds NUL bytes; a string built from the
  // literal alone would stop at the first of them.
  static const std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-png-bytes", 24);
  return bytes;
}

const std::string& jpeg_like() {
  static const std::string bytes("\xff\xd8\xff\xe0\0\x10JFIF\0-jpeg-bytes", 21);
  return bytes;
}

std::vector<std::string> to_stand_ins(const StandIn& site, const StandIn& blog,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> all{
      "--blog-origin",      blog.origin(), "--blog-site", blog.origin(),
      "--community-origin", site.origin(), "--ca-file",   StandIn::ca_file().string()};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

std::vector<std::string> add_numbered_articles(CommunitySite& site, int count) {
  std::vector<std::string> articles, listed;
  for (int n = 1; n <= count; ++n) {
    const std::string path = "/service/board/park/" + std::to_string(18000000 + n);
    articles.push_back(site.add_article({path,
                                         {"글 " + std::to_string(n)},
                                         "2020-01-0" + std::to_string(n) + " 09:30:00",
                                         "<p>본문 " + std::to_string(n) + "</p>"}));
    // Inserting at the front reverses the order: for count 3 the page lists 18000003, 18000002,
    // 18000001, while the returned addresses stay in the order 1, 2, 3.
    listed.insert(listed.begin(), path);
  }
  site.set_list_pages({listed});
  return articles;
}

std::pair<std::string, std::string> add_two_articles(CommunitySite& site) {
  std::pair<std::string, std::string> out;
  out.first = site.add_article(
      {"/service/board/park/18000001", {"첫째"}, "2019-07-14 09:30:00", "<p>하나</p>"});
  out.second = site.add_article(
      {"/service/board/park/18000003", {"둘째"}, "2024-03-08 12:10:09", "<p>둘</p>"});
  site.set_list_pages({{"/service/board/park/18000001", "/service/board/park/18000003"}});
  return out;
}

}  // namespace ferry::testing
