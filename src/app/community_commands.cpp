// ferry download, articles, migrate.
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "app/commands.hpp"
#include "pipeline/batch.hpp"
#include "app/password.hpp"
#include "community/article.hpp"
#include "community/article_list.hpp"
#include "pipeline/download.hpp"
#include "platform/console.hpp"
#include "platform/http.hpp"
#include "platform/one_line.hpp"

namespace ferry::app {

// Registers download, articles and migrate on `app`. Each subcommand keeps its parsed values in a
// shared_ptr held by both the CLI callback and the stored action, so they stay alive after this
// function returns. A callback runs only for the chosen subcommand, and only then sets `action`,
// which must outlive the parse.
void add_community_commands(CLI::App& app, Action& action) {
  struct DownloadArgs {
    std::string url;
    std::string file;
  };
  auto download_args = std::make_shared<DownloadArgs>();
  auto* download = app.add_subcommand("download", "Fetch one address into one file");
  download->add_option("URL", download_args->url, "The address to fetch (http or https)")
      ->required();
  download->add_option("FILE", download_args->file, "The file to write")->required();
  download->footer("Example: ferry download https://example.com/photo.jpg photo.jpg");
  download->callback([&action, download_args] {
    action = [download_args] {
      community::download(download_args->url, download_args->file);
      return 0;
    };
  });

  struct ListArgs {
    std::string user;
    bool password_stdin = false;
  };
  auto list_args = std::make_shared<ListArgs>();
  auto* articles = app.add_subcommand(
      "articles", "Sign in to the community site and print the addresses of all your articles");
  articles->add_option("--user", list_args->user, "Your member ID")->required();
  articles->add_flag("--password-stdin", list_args->password_stdin,
                     "Read the password from the first line of standard input instead of "
                     "asking on the terminal");
  articles->footer("Example: ferry articles --user myid");
  articles->callback([&action, list_args] {
    action = [list_args] {
      std::vector<std::string> addresses;
      {
        // The inner block ends the Secret's lifetime before the addresses are printed, so the
        // password object lasts only as long as the sign-in.
        Secret password = read_password(list_args->user, list_args->password_stdin);
        addresses = community::get_clien_list(list_args->user, password.str());
      }
      for (const std::string& address : addresses) console::line(address);
      return 0;
    };
  });

  struct MigrateArgs {
    std::vector<std::string> urls;
    bool all = false;
    BatchOptions batch;
    std::string journal;
  };
  auto migrate_args = std::make_shared<MigrateArgs>();
  auto* migrate = app.add_subcommand(
      "migrate",
      "Migrate articles onto the blog: the given addresses, or with --all your whole account");
  migrate->add_option("URL", migrate_args->urls, "Article addresses, migrated in order");
  auto* all = migrate->add_flag("--all", migrate_args->all,
                                "Migrate every article of the member, recorded in a journal");
  auto* user =
      migrate->add_option("--user", migrate_args->batch.user, "Your member ID (with --all)");
  auto* password_stdin =
      migrate->add_flag("--password-stdin", migrate_args->batch.password_stdin,
                        "Read the password from the first line of standard input (with --all)");
  auto* journal = migrate->add_option("--journal", migrate_args->journal,
                                      "The journal file (default ferry-journal.tsv)");
  auto* retry = migrate->add_flag("--retry-pending", migrate_args->batch.retry_pending,
                                  "Post again the articles an interrupted run left pending");
  auto* dry_run = migrate->add_flag("--dry-run", migrate_args->batch.dry_run,
                                    "Read every article and report what would be migrated; "
                                    "upload, post and record nothing");
  migrate->add_flag("--keep-missing-media", migrate_args->batch.keep_missing_media,
                    "Publish an article whose media answer 404 or 410 with those media left at "
                    "their original address (named on standard error)");
  // Each option meant for a whole-account run needs --all, and --all needs --user, so `migrate URL
  // --dry-run` fails while parsing.
  for (auto* option : {user, password_stdin, journal, retry, dry_run}) option->needs(all);
  all->needs(user);
  migrate->footer(
      "Examples:\n  ferry migrate https://www.clien.net/service/board/park/123\n"
      "  ferry migrate --all --user myid\n  ferry migrate --all --user myid --dry-run");
  migrate->callback([&action, migrate_args] {
    // Exactly one of --all and addresses is allowed: both given (true, non-empty) and neither
    // given (false, empty) make the two sides equal and fail.
    if (migrate_args->all == !migrate_args->urls.empty()) {
      throw CLI::ValidationError("migrate", "give article addresses, or --all with --user");
    }
    action = [migrate_args] {
      if (migrate_args->all) {
        // An empty --journal leaves the batch's own journal setting in place.
        if (!migrate_args->journal.empty()) migrate_args->batch.journal = migrate_args->journal;
        return migrate_all(migrate_args->batch);
      }
      // Every address is tried; one that is not published is reported and the rest go on.
      community::MediaOptions media{migrate_args->batch.keep_missing_media};
      std::vector<std::string> missed;
      for (const std::string& url : migrate_args->urls) {
        // The status stays empty unless after_publish runs, so a failure thrown before publishing
        // counts as missed, as does any status other than 200, such as 201.
        std::optional<long> status;
        community::PublishHooks hooks;
        hooks.after_publish = [&status](const blog::WriteOutcome& w) { status = w.status; };
        try {
          community::get_article(url, hooks, media);
        } catch (...) {
          // Flushing standard output first keeps the error after whatever was already printed.
          std::cout.flush();
          std::cerr << "ferry: " << http::redact(url) << ": "
                    << one_line(http::redact(describe_failure(std::current_exception())))
                    << std::endl;
        }
        if (status != 200) missed.push_back(http::redact(url));
      }
      if (missed.empty()) return 0;
      std::string which;
      for (const std::string& url : missed) which += " " + url;
      std::cout.flush();
      // With 2 of 3 missed this prints "ferry: error: 2 of 3 articles were not published: A B".
      size_t total = migrate_args->urls.size();
      std::cerr << "ferry: error: " << missed.size() << " of " << total
                << (total == 1 ? " article" : " articles")
                << (missed.size() == 1 ? " was" : " were") << " not published:" << which
                << std::endl;
      // Any missed address makes the exit status 1, even when the others were published.
      return 1;
    };
  });
}

}  // namespace ferry::app
