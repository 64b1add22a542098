// What every destination promises, each on its own server: the blog's editor (its stand-in), the
// blog's Open API (its stand-in), a real WordPress, and an archive folder. The journal's
// destinations are opened through the destinations' table, as the front end opens them, with
// their kept sign-ins in a store of the test's own. An article with two images and a video block
// is published once with its media; a rerun sends nothing; and when the answer to the post was
// lost (the post went out, the journal still says pending), the next run reconciles it where the
// destination can look it up and holds it, sending nothing, where it cannot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/destinations.hpp"
#include "app/run_context.hpp"
#include "archive/archive_destination.hpp"
#include "community/source.hpp"
#include "editor/plugin.hpp"
#include "pipeline/batch.hpp"
#include "pipeline/journal.hpp"
#include "pipeline/ledger.hpp"
#include "support/blog_service.hpp"
#include "support/community_site.hpp"
#include "support/editor_service.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/wordpress_site.hpp"
#include "wordpress/plugin.hpp"
#include "wordpress/session.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPng = fixture_image("37x21.png");

// What a destination's server holds: its uploads and its posts.
struct Held {
  std::size_t uploads = 0, posts = 0;
  bool operator==(const Held&) const = default;
};

// One destination on its own server, ready for a run.
struct Place {
  std::string name;
  // Uploads for the article: two images and the video's preview, and the video file itself for
  // a destination that stores it.
  std::size_t uploads = 0;
  // What a rerun after a lost answer does: reconciles it (published, nothing sent), or holds it.
  bool reconciles = true;
  bool journaled = true;
};

class Contract : public ::testing::Test {
 protected:
  Contract()
      : site(site_server),
        state_home("XDG_STATE_HOME", (dir / "state").string()),
        no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt) {
    const std::string o = site_server.origin();
    site.add_media("/m/one.png", kPng, 200, "image/png");
    site.add_media("/m/two.png", kPng, 200, "image/png");
    site.add_media("/v/clip.mp4", kSmallMp4, 200, "video/mp4");
    site.add_media("/v/still.png", kPng, 200, "image/png");
    article = site.add_article({"/service/board/park/18000001",
                                {"두 사진과 영상"},
                                "2019-07-14 09:30:00",
                                "<p><img src=\"" + o + "/m/one.png\"/></p>" +
                                    video_block(o + "/v/clip.mp4", o + "/v/still.png") +
                                    "<p><img src=\"" + o + "/m/two.png\"/></p>"});
  }
  ~Contract() override { context.release(); }

  // Runs the batch over the article once; its exit status.
  int run(pipeline::Destination& destination, pipeline::Ledger& ledger) {
    community::Source source(context);
    pipeline::Batch batch(app::run_context(context), source, destination, ledger, {});
    StdoutCapture out;
    StderrCapture err;
    int status = batch.run({source.identify(article)});
    last_err = err.str();
    return status;
  }

  // Runs the article through the destination `name` of the table, the journal its ledger.
  int run_to(const std::string& name) {
    const plugin::Plugins plugins = app::destination_plugins();
    plugin::DestinationPlugin* chosen = app::find_destination(plugins, name);
    std::unique_ptr<pipeline::Destination> destination = chosen->open(context);
    place = chosen->place(context);
    std::unique_ptr<pipeline::Ledger> ledger = pipeline::open_journal(journal(), *place, false);
    return run(*destination, *ledger);
  }

  // The journal as a run after a lost answer finds it: the post went out, its line is pending.
  void lose_the_answer() {
    pipeline::Journal again(journal(), *place);
    again.record(article, pipeline::LedgerState::started);
  }
  std::optional<pipeline::LedgerState> state() const {
    auto states = pipeline::Journal::read(journal()).for_place(*place).states;
    auto it = states.find(article);
    return it == states.end() ? std::nullopt : std::optional(it->second);
  }
  fs::path journal() const { return dir / "ferry-journal.tsv"; }

  // The contract, on one destination: `held` tells what its server holds.
  void check(const Place& p, const std::function<int()>& run_once,
             const std::function<Held()>& held) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(run_once(), 0) << last_err;
    const Held once{p.uploads, 1};
    EXPECT_EQ(held(), once);
    EXPECT_EQ(run_once(), 0) << last_err;
    EXPECT_EQ(held(), once) << "a rerun sends nothing";
    EXPECT_NE(last_err.find(" … skipped: already "), std::string::npos) << last_err;
    if (!p.journaled) return;
    lose_the_answer();
    EXPECT_EQ(run_once(), p.reconciles ? 0 : 1) << last_err;
    EXPECT_EQ(held(), once) << "nothing is posted twice";
    EXPECT_EQ(state(), p.reconciles ? pipeline::LedgerState::done : pipeline::LedgerState::started);
  }

  settings::ContextConfig config(const std::string& blog_origin, const std::string& blog_site) {
    settings::ContextConfig c =
        test_config(blog_origin, site_server.origin(), sample_settings(), dir / "staging");
    c.blog_site = blog_site;
    return c;
  }

  StandIn site_server;
  CommunitySite site;
  TempDir dir;
  ScopedEnv state_home;
  ScopedEnv no_bus;
  ForgetSecrets forget;
  TestContext context;
  std::string article;
  std::optional<pipeline::Place> place;
  std::string last_err;
};

TEST_F(Contract, TheBlogsEditor) {
  StandIn blog_server;
  EditorService blog(blog_server);
  context.use(config(blog_server.origin(), blog_server.origin()));
  editor::kept_session().save(
      editor::session_text(blog_server.origin(), "TSSESSION=" + blog.session() + "; XSRF-TOKEN=x"),
      {});
  check(
      {"tistory-web", 3, true}, [&] { return run_to("tistory-web"); },
      [&] {
        return Held{blog.uploads().size(), blog.posts().size()};
      });
  context.release();
}

TEST_F(Contract, TheBlogsOpenApi) {
  StandIn blog_server;
  BlogService blog(blog_server);
  context.use(config(blog_server.origin(), ""));
  check(
      {"tistory-api", 3, false}, [&] { return run_to("tistory-api"); },
      [&] {
        return Held{blog.attachments().size(), blog.posts().size()};
      });
  context.release();
}

TEST_F(Contract, AWordPressSite) {
  WordPressSite wp;
  context.use(config("https://127.0.0.1:1", ""));
  wordpress::Session session{wp.origin(), {wp.user(), wp.application_password()}};
  wordpress::kept_session().save(wordpress::session_text(session), {});
  auto count = [&wp](const std::string& type) {
    return static_cast<std::size_t>(
        std::stoi(wp.php("echo count(get_posts(['post_type' => '" + type +
                         "', 'post_status' => 'any', 'numberposts' => -1, 's' => '' ]));")));
  };
  const std::size_t sample_posts = count("post");  // WordPress's own sample post
  check(
      {"wordpress", 4, true}, [&] { return run_to("wordpress"); },
      [&] {
        return Held{count("attachment"), count("post") - sample_posts};
      });
  context.release();
}

TEST_F(Contract, AnArchiveFolder) {
  context.use(config("https://127.0.0.1:1", ""));
  const fs::path out = dir / "archive";
  auto files = [&out]() {
    Held held;
    if (!fs::exists(out)) return held;
    for (const auto& entry : fs::directory_iterator(out)) {
      if (!entry.is_directory() || entry.path().filename().string().starts_with(".")) continue;
      ++held.posts;
      for (const auto& file : fs::directory_iterator(entry.path())) {
        const std::string name = file.path().filename().string();
        if (name != "index.html" && name != "original.html" && name != "article.json") {
          ++held.uploads;
        }
      }
    }
    return held;
  };
  check(
      {"archive", 4, true, false},
      [&] {
        archive::ArchiveDestination destination(out, archive::Format::html);
        archive::ArchiveLedger ledger(out);
        return run(destination, ledger);
      },
      files);
}

}  // namespace
}  // namespace ferry::testing
