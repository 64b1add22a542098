// ferry migrate URL... and ferry migrate --all --user ID: articles onto the blog.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/interrupt.hpp"
#include "app/password.hpp"
#include "community/article_list.hpp"
#include "pipeline/batch.hpp"
#include "pipeline/blog_destination.hpp"
#include "pipeline/migrate_article.hpp"
#include "pipeline/time_zone_check.hpp"
#include "platform/http/http.hpp"
#include "platform/text/one_line.hpp"

namespace ferry::app {
namespace {

struct MigrateOptions {
  std::vector<std::string> urls;
  bool all = false;
  std::string user;  // with --all
  bool password_stdin = false;
  std::string journal;  // empty: the batch's default
  pipeline::BatchOptions batch;
};

// The whole account: the journal is opened first, then the password is asked for and the list
// read; Ctrl-C asks the run to stop from the first article on.
int run_migrate_all(const settings::Context& context, MigrateOptions options) {
  if (!options.journal.empty()) options.batch.journal = options.journal;
  pipeline::BlogDestination blog(context);
  pipeline::Batch batch(context, blog, options.batch);
  std::vector<std::string> articles;
  {
    secrets::Secret password = read_password(options.user, options.password_stdin);
    articles = community::list_member_articles(context, options.user, password.str());
  }
  InterruptGuard guard;
  return batch.run(articles);
}

// Prints which of `total` articles were not published; exit status 1.
int report_missed(const std::vector<std::string>& missed, size_t total) {
  std::string which;
  for (const std::string& url : missed) which += " " + url;
  std::cout.flush();
  std::cerr << "ferry: error: " << missed.size() << " of " << total
            << (total == 1 ? " article" : " articles") << (missed.size() == 1 ? " was" : " were")
            << " not published:" << which << std::endl;
  return 1;
}

// The given addresses: every one is tried; one that is not published is reported and the rest
// go on.
int run_migrate_urls(const settings::Context& context, const MigrateOptions& options) {
  pipeline::BlogDestination blog(context);
  pipeline::MediaOptions media{options.batch.keep_missing_media};
  std::vector<std::string> missed;
  pipeline::TimeZoneCheck time_zone;
  for (const std::string& url : options.urls) {
    bool published = false;
    pipeline::PublishHooks hooks;
    hooks.article_read = [&time_zone](const community::ArticleRecord& article) {
      time_zone.check(article);
    };
    hooks.after_publish = [&published](const pipeline::Publication& p) {
      published = p.state == pipeline::PublishState::published;
    };
    try {
      pipeline::migrate_article(context, blog, url, hooks, media);
    } catch (...) {
      std::cout.flush();
      std::cerr << "ferry: " << secrets::redact(url) << ": "
                << text::one_line(
                       secrets::redact(pipeline::describe_failure(std::current_exception())))
                << std::endl;
    }
    if (!published) missed.push_back(secrets::redact(url));
  }
  return missed.empty() ? 0 : report_missed(missed, options.urls.size());
}

}  // namespace

void add_migrate_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<MigrateOptions>();
  auto* migrate = app.add_subcommand(
      "migrate",
      "Migrate articles onto the blog: the given addresses, or with --all your whole account");
  migrate->add_option("URL", options->urls, "Article addresses, migrated in order");
  auto* all = migrate->add_flag("--all", options->all,
                                "Migrate every article of the member, recorded in a journal");
  auto* user = migrate->add_option("--user", options->user, "Your member ID (with --all)");
  auto* password_stdin =
      migrate->add_flag("--password-stdin", options->password_stdin,
                        "Read the password from the first line of standard input (with --all)");
  auto* journal = migrate->add_option("--journal", options->journal,
                                      "The journal file (default ferry-journal.tsv)");
  auto* retry = migrate->add_flag("--retry-pending", options->batch.retry_pending,
                                  "Post again the articles an interrupted run left pending");
  auto* dry_run = migrate->add_flag("--dry-run", options->batch.dry_run,
                                    "Read every article and report what would be migrated; "
                                    "upload, post and record nothing");
  migrate->add_flag("--keep-missing-media", options->batch.keep_missing_media,
                    "Publish an article whose media answer 404 or 410 with those media left at "
                    "their original address (named on standard error)");
  for (auto* option : {user, password_stdin, journal, retry, dry_run}) option->needs(all);
  all->needs(user);
  migrate->footer(
      "Examples:\n  ferry migrate https://www.clien.net/service/board/park/123\n"
      "  ferry migrate --all --user myid\n  ferry migrate --all --user myid --dry-run");
  migrate->callback([&action, options] {
    if (options->all == !options->urls.empty()) {
      throw CLI::ValidationError("migrate", "give article addresses, or --all with --user");
    }
    action = [options](const settings::Context& context) {
      return options->all ? run_migrate_all(context, *options)
                          : run_migrate_urls(context, *options);
    };
  });
}

}  // namespace ferry::app
