// ferry migrate URL... and ferry migrate --all --user ID: articles onto the blog.
#include <memory>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/interrupt.hpp"
#include "app/password.hpp"
#include "blog/destination.hpp"
#include "community/source.hpp"
#include "pipeline/batch.hpp"
#include "pipeline/ledger.hpp"

namespace ferry::app {
namespace {

struct MigrateOptions {
  std::vector<std::string> urls;
  bool all = false;
  std::string user;  // with --all
  bool password_stdin = false;
  std::string journal = "ferry-journal.tsv";
  pipeline::BatchOptions batch;
};

// The whole account: the journal is opened first, then the password is asked for and the list
// read; Ctrl-C asks the run to stop from the first article on. The given addresses: every one is
// tried, in order, with no journal; one that is not published is reported and the rest go on.
int run_migrate(const settings::Context& context, MigrateOptions options) {
  community::Source source(context, options.user, [&options] {
    return read_password(options.user, options.password_stdin);
  });
  blog::ApiDestination blog(context);
  if (!options.all) {
    pipeline::NoLedger nothing;
    options.batch.report = pipeline::Report::addresses;
    pipeline::Batch batch(context, source, blog, nothing, options.batch);
    std::vector<pipeline::ArticleId> articles;
    articles.reserve(options.urls.size());
    for (const std::string& url : options.urls) articles.push_back(source.identify(url));
    return batch.run(articles);
  }
  std::unique_ptr<pipeline::Ledger> journal =
      pipeline::open_journal(options.journal, options.batch.dry_run);
  pipeline::Batch batch(context, source, blog, *journal, options.batch);
  std::vector<pipeline::ArticleId> articles = source.list_articles();
  InterruptGuard guard;
  return batch.run(articles);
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
    action = [options](const settings::Context& context) { return run_migrate(context, *options); };
  });
}

}  // namespace ferry::app
