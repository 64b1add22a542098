// ferry-sandbox: the places a member moves an account between, on 127.0.0.1, for the demo. The
// community site serves a member "demo" (password "demo-password") with a few sample articles
// holding images and a video; the blog's editor stands in for the blog (signed in by one
// TSSESSION cookie); with --wordpress a real WordPress (Debian's, over a MariaDB of its own) runs
// beside them. It writes what a demo needs to DIR/ready, one "key=value" a line (community,
// blog, cookie, and with --wordpress wordpress, wordpress_user, wordpress_password), and the
// stand-ins' certificate to DIR/ca.pem. When its standard input ends it prints what each place
// received and stops, taking WordPress down with it.
//
//   ferry-sandbox DIR [--wordpress]

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "support/community_site.hpp"
#include "support/editor_service.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/wordpress_site.hpp"

namespace {

namespace fs = std::filesystem;
using ferry::testing::CommunitySite;
using ferry::testing::draggable_video_block;
using ferry::testing::EditorService;
using ferry::testing::StandIn;
using ferry::testing::WordPressSite;
// Real pictures, 37 by 21 pixels (the tests' own fixtures), so that every place takes them.
using ferry::testing::fixture_image;

void add_articles(CommunitySite& site, const std::string& o) {
  const std::string jpeg = fixture_image("37x21-baseline.jpg");
  const std::string png = fixture_image("37x21.png");
  site.add_media("/files/jeju-sea.jpg", jpeg, 200, "image/jpeg");
  site.add_media("/files/jeju-road.png", png, 200, "image/png");
  site.add_media("/files/keyboard.jpg", fixture_image("37x21-progressive.jpg"), 200, "image/jpeg");
  site.add_media("/video/waves.mp4", ferry::testing::kSmallMp4, 200, "video/mp4");
  site.add_media("/video/waves-preview.gif", fixture_image("37x21-89a.gif"), 200, "image/gif");

  site.add_article(
      {"/service/board/park/18000001",
       {"[여행]", "제주 여행기"},
       "2019-07-14 09:30:00",
       "\n<p>바다가 정말 맑았습니다 &amp; 바람도 좋았고요.</p>\n"
       "<p><img src=\"" +
           o + "/files/jeju-sea.jpg\" alt=\"바다\"/></p>\n" +
           draggable_video_block(o + "/video/waves.mp4", o + "/video/waves-preview.gif") +
           "\n<p><img src=\"" + o + "/files/jeju-road.png?type=w800\"/></p>\n"});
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

void print_blog(const EditorService& editor) {
  const auto posts = editor.posts();
  std::cout << "The blog received " << posts.size() << " post(s) and " << editor.uploads().size()
            << " upload(s).\n";
  for (const auto& post : posts) {
    std::cout << "  ── " << post.title << "\n     dated " << post.published << " (Korean time), "
              << post.visibility << ", " << post.attachments.size() << " attachment(s)\n";
  }
}

// What WordPress keeps, read through WordPress itself: each post with its date, status,
// categories and the media its content shows, and the media library.
void print_wordpress(const WordPressSite& wordpress) {
  std::cout << wordpress.php(R"PHP(
$posts = get_posts(['numberposts' => -1, 'post_status' => 'any', 'orderby' => 'date',
                    'order' => 'ASC']);
$media = get_posts(['numberposts' => -1, 'post_type' => 'attachment', 'post_status' => 'any']);
echo 'WordPress holds ', count($posts), ' post(s) and ', count($media), " file(s) in its media library.\n";
foreach ($posts as $p) {
  $content = $p->post_content;
  echo '  ── ', $p->post_title, "\n     dated ", $p->post_date_gmt, ' (UTC), ',
       $p->post_status, ', in ', implode(', ', wp_get_post_categories($p->ID, ['fields' => 'names'])),
       ', ', substr_count($content, '<img'), ' image(s), ', substr_count($content, '<video'),
       " video(s)\n     ", count(get_attached_media('', $p->ID)), ' file(s) attached, featured image ',
       has_post_thumbnail($p) ? basename(get_attached_file(get_post_thumbnail_id($p))) : 'none',
       "\n     at ", get_permalink($p), "\n";
}
)PHP");
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_wordpress = argc == 3 && std::string(argv[2]) == "--wordpress";
  if (argc != 2 && !with_wordpress) {
    std::cerr << "usage: ferry-sandbox DIR [--wordpress]\n";
    return 2;
  }
  try {
    const fs::path dir = argv[1];
    StandIn community_server;
    StandIn blog_server;
    CommunitySite site(community_server, "demo", "demo-password");
    EditorService editor(blog_server);
    add_articles(site, community_server.origin());
    std::unique_ptr<WordPressSite> wordpress;
    if (with_wordpress) {
      wordpress = std::make_unique<WordPressSite>();
      // The sample post a new WordPress has: the demo shows only what ferry brought.
      wordpress->php(
          "foreach (get_posts(['numberposts' => -1, 'post_status' => 'any']) as $p) "
          "wp_delete_post($p->ID, true);");
    }

    fs::copy_file(StandIn::ca_file(), dir / "ca.pem", fs::copy_options::overwrite_existing);
    {
      std::ofstream ready(dir / "ready.tmp");
      ready << "community=" << community_server.origin() << "\nblog=" << blog_server.origin()
            << "\ncookie=TSSESSION=" << editor.session() << "\n";
      if (wordpress) {
        ready << "wordpress=" << wordpress->origin() << "\nwordpress_user=" << wordpress->user()
              << "\nwordpress_password=" << wordpress->application_password() << "\n";
      }
    }
    fs::rename(dir / "ready.tmp", dir / "ready");

    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    print_blog(editor);
    if (wordpress) {
      std::cout << "\n";
      print_wordpress(*wordpress);
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ferry-sandbox: " << e.what() << "\n";
    return 1;
  }
}
