// ferry-sandbox: the blog service, the community site and a media host on 127.0.0.1, for the
// demo. It serves a member "demo" (password "demo-password") with a few sample articles holding
// images and a video, writes its origin to DIR/ready and its certificate to DIR/ca.pem, and when
// its standard input ends prints what the blog received and stops.
//
//   ferry-sandbox DIR

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "support/blog_service.hpp"
#include "support/community_site.hpp"
#include "support/standin.hpp"

namespace {

using ferry::testing::BlogService;
using ferry::testing::CommunitySite;
using ferry::testing::StandIn;

// A 1×1 transparent GIF, standing in for every picture.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01"
    "\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    43);

void add_articles(CommunitySite& site, const std::string& o) {
  site.add_media("/files/jeju-sea.jpg", kGif, 200, "image/jpeg");
  site.add_media("/files/jeju-road.png", kGif, 200, "image/png");
  site.add_media("/files/keyboard.jpg", kGif, 200, "image/jpeg");
  site.add_media("/video/waves.mp4", std::string(4096, 'v'), 200, "video/mp4");
  site.add_media("/video/waves-preview.gif", kGif, 200, "image/gif");

  site.add_article({"/service/board/park/18000001",
                    {"[여행]", "제주 여행기"},
                    "2019-07-14 09:30:00",
                    "\n<p>바다가 정말 맑았습니다 &amp; 바람도 좋았고요.</p>\n"
                    "<p><img src=\"" +
                        o +
                        "/files/jeju-sea.jpg\" alt=\"바다\"/></p>\n"
                        "<span class=\"fr-video fr-dvb fr-draggable\" contenteditable=\"false\">"
                        "<video controls=\"\"><source src=\"" +
                        o +
                        "/video/waves.mp4\" type=\"video/mp4\"/></video>"
                        "<a image_url=\"" +
                        o +
                        "/video/waves-preview.gif\"></a></span>\n"
                        "<p><img src=\"" +
                        o + "/files/jeju-road.png?type=w800\"/></p>\n"});
  std::string b =
      site.add_article({"/service/board/cm_key/18000002",
                        {"기계식 키보드 한 달 사용기"},
                        "2021-11-02 21:05:41 수정일 : 2021-11-03 08:00:00",
                        "\n<p>타건감은 <b>좋습니다</b>. 소음은 &lt;조금&gt; 있어요.</p>\n"
                        "<p><img src=\"" +
                            o + "/files/keyboard.jpg\"/></p>\n"});
  site.add_article({"/service/board/park/18000003",
                    {"[잡담]", "오늘의 점심"},
                    "2024-03-08 12:10:09",
                    "\n<p>김치찌개 ♥</p>\n<ul><li>밥<li>국</ul>\n"});
  site.set_list_pages({{"/service/board/park/18000003", "/service/board/cm_key/18000002"},
                       {"/service/board/park/18000001"}});
}

std::string local_time(const std::string& published) {
  std::time_t t = static_cast<std::time_t>(std::stoll(published));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S %Z", &tm);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ferry-sandbox DIR\n";
    return 2;
  }
  std::filesystem::path dir = argv[1];
  StandIn server;
  BlogService blog(server, "demo-access-token");
  CommunitySite site(server, "demo", "demo-password");
  add_articles(site, server.origin());
  std::filesystem::copy_file(StandIn::ca_file(), dir / "ca.pem",
                             std::filesystem::copy_options::overwrite_existing);
  {
    std::ofstream ready(dir / "ready.tmp");
    ready << server.origin() << "\n";
  }
  std::filesystem::rename(dir / "ready.tmp", dir / "ready");

  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }

  auto posts = blog.posts();
  std::cout << "The blog received " << posts.size() << " post(s) and " << blog.attachments().size()
            << " attachment(s).\n";
  for (const auto& post : posts) {
    std::cout << "\n── " << post.title << "\n   published " << post.published << " ("
              << local_time(post.published) << "), visibility " << post.visibility << ", category "
              << post.category << "\n   at " << post.url << "\n"
              << post.content << "\n";
  }
  return 0;
}
