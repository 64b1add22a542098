// ferry migrate URL... and ferry migrate --all --user ID: articles onto a destination (--to:
// the blog through its editor by default; destinations.cpp lists them all).
#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/categories_option.hpp"
#include "app/commands.hpp"
#include "app/destination_options.hpp"
#include "app/option_values.hpp"
#include "app/password.hpp"
#include "app/run_batch.hpp"
#include "app/run_notice.hpp"
#include "archive/source.hpp"
#include "community/source.hpp"
#include "pipeline/batch.hpp"
#include "pipeline/ledger.hpp"
#include "platform/error.hpp"
#include "schedule/scheduled_run.hpp"

namespace ferry::app {
namespace {

// The end of migrate's help: its forms (the README's and the manual page's synopses, word for
// word), then examples, the last one ending with a destination's own options (from the table).
constexpr const char* kMigrateFooter =
    "Forms:\n  ferry migrate [--keep-missing-media] [--journal FILE] [--retry-pending] [--again] "
    "URL...\n"
    "  ferry migrate --all --user ID [--password-stdin] [--journal FILE] [--retry-pending] "
    "[--dry-run] [--limit N] [--keep-missing-media]\n"
    "  ferry migrate --from-archive DIR (--all | ARTICLE...) [--journal FILE] [--retry-pending] "
    "[--dry-run] [--limit N] [--keep-missing-media]\n"
    "  and with each: --to DEST (and its own options), --categories FILE, --notify\n"
    "Examples:\n  ferry migrate https://www.clien.net/service/board/park/123\n"
    "  ferry migrate --all --user myid\n  ferry migrate --all --user myid --dry-run\n"
    "  ferry migrate --from-archive ~/clien --all --limit 15\n"
    "  ferry migrate --all --user myid ";

struct MigrateOptions {
  std::vector<std::string> urls;  // article addresses, or with --from-archive folder names too
  bool all = false;
  std::string user;  // with --all
  bool password_stdin = false;
  std::string from_archive;  // the archive folder to publish from, instead of the site
  // --categories FILE: each board's category, for a destination that takes them
  std::optional<std::string> categories;
  std::string journal = "ferry-journal.tsv";
  pipeline::BatchOptions batch;
  std::size_t limit = 0;  // 0: no limit
  bool notify = false;
  bool scheduled = false;  // started by its schedule (ferry schedule), which it may remove
};

// Where the articles come from: the site (signing in only to list a whole account), or an
// archive folder (no sign-in, no request to the site or a media host).
std::unique_ptr<pipeline::Source> make_source(const settings::Context& context,
                                              const MigrateOptions& options) {
  if (!options.from_archive.empty()) {
    return std::make_unique<archive::ArchiveSource>(options.from_archive);
  }
  return std::make_unique<community::Source>(context, options.user, [&options] {
    return read_password(options.user, options.password_stdin);
  });
}

// The destination is made ready, the journal opened (before a password is asked for), then the
// articles listed or identified. A whole account, or any article of an archive folder: Ctrl-C asks
// the run to stop from the first article on. Addresses given for the site: every one is tried, in
// order, recorded in the journal as a whole account is (one already published at the place is
// skipped, unless --again); one that is not published is reported and the rest go on.
int migrate_batch(const settings::Context& context, plugin::DestinationPlugin& chosen,
                  MigrateOptions options, RunEnd& end) {
  if (options.limit > 0) options.batch.limit = options.limit;
  // An archive folder that is none (a typo, the wrong folder) ends the run before anything else.
  std::unique_ptr<pipeline::Source> source = make_source(context, options);
  // Then the destination: a categories file it cannot use, a session that is not kept, or
  // credentials the site refuses, end the run before anything is written or read.
  give_categories(chosen, options.categories);
  end.failed_opening = true;
  std::unique_ptr<pipeline::Destination> destination = chosen.open(context);
  end.failed_opening = false;
  end.where = chosen.place(context).origin;
  const bool addresses = !options.all && options.from_archive.empty();
  if (addresses) options.batch.report = pipeline::Report::addresses;
  std::unique_ptr<pipeline::Ledger> ledger =
      pipeline::open_journal(options.journal, chosen.place(context), options.batch.dry_run);
  schedule::ScheduledRun scheduled(options.scheduled && !addresses, std::move(ledger));
  end.batch.emplace();
  const int status = run_batch(context, *source, *destination, scheduled.ledger(), options.batch,
                               {options.all, options.urls}, !addresses, &*end.batch);
  return scheduled.end(status, end.where, std::filesystem::current_path());
}

// The run, then with --notify the member told what needs them or that everything is published
// (run_notice.hpp); what ended the run passes on after that.
int run_migrate(const settings::Context& context, plugin::DestinationPlugin& chosen,
                const MigrateOptions& options) {
  RunEnd end;
  end.where = std::string(chosen.name());
  end.login = std::string(chosen.login_name());
  end.dry_run = options.batch.dry_run;
  int status = 1;
  try {
    status = migrate_batch(context, chosen, options, end);
  } catch (...) {
    end.failure = std::current_exception();
    end.batch.reset();
  }
  if (options.notify) notify_member(end);
  if (end.failure) std::rethrow_exception(end.failure);
  return status;
}

// The forms the options cannot check by themselves: addresses or --all, --all from the site with
// a member, --again with articles named, and a dry run of a whole account or an archive only.
void check_forms(const MigrateOptions& options, std::initializer_list<CLI::Option*> listed) {
  bool archive = !options.from_archive.empty();
  if (options.all == !options.urls.empty()) {
    throw CLI::ValidationError("migrate", archive ? "give articles of the archive, or --all"
                                                  : "give article addresses, or --all with --user");
  }
  if (options.all && !archive && options.user.empty()) {
    throw CLI::ValidationError("migrate", "--all needs --user (or --from-archive)");
  }
  if (options.all && options.batch.again) {
    throw CLI::ValidationError("migrate", "--again goes with article addresses, not --all");
  }
  if (options.all || archive) return;
  for (CLI::Option* option : listed) {
    if (option->count() > 0) {
      throw CLI::ValidationError("migrate",
                                 option->get_name() + " goes with --all or --from-archive");
    }
  }
}

// The options of what the journal holds (--journal, --retry-pending, --again) and --dry-run,
// which it returns.
CLI::Option* add_journal_options(CLI::App& migrate, MigrateOptions& options) {
  migrate.add_option("--journal", options.journal, "The journal file (default ferry-journal.tsv)")
      ->type_name("FILE");
  migrate.add_flag("--retry-pending", options.batch.retry_pending,
                   "Post again the articles an interrupted run left pending");
  migrate.add_flag("--again", options.batch.again,
                   "With addresses: publish another copy of an article the journal records as "
                   "published at the place (without it, such an article is skipped)");
  return migrate.add_flag("--dry-run", options.batch.dry_run,
                          "Read every article and report what would be migrated; upload, post "
                          "and record nothing");
}

// The options that say how a run goes (--limit, --notify, --keep-missing-media).
void add_run_options(CLI::App& migrate, MigrateOptions& options) {
  migrate
      .add_option("--limit", options.limit,
                  "Publish at most N articles this run (those already published do not "
                  "count); the summary says how many are left")
      ->transform(whole_number_from_one("--limit"))
      ->type_name("N");
  migrate.add_flag(
      "--notify", options.notify,
      "Send a desktop notification when the run needs you or has published its last article");
  // Internal, given by the schedule's service alone (and so not in the help): a run that finds
  // nothing left removes its schedule.
  migrate.add_flag("--scheduled", options.scheduled)->group("");
  migrate.add_flag("--keep-missing-media", options.batch.keep_missing_media,
                   "Publish an article whose media answer 404 or 410 with those media left at "
                   "their original address (named on standard error)");
}

}  // namespace

void add_migrate_command(CLI::App& app, Action& action, const plugin::Plugins& plugins) {
  auto options = std::make_shared<MigrateOptions>();
  auto* migrate = app.add_subcommand(
      "migrate",
      "Migrate articles onto a destination (--to; the blog through its editor by default): the "
      "given addresses, or with --all your whole account; from the site, or with "
      "--from-archive from an archive folder");
  migrate
      ->add_option("ARTICLE", options->urls,
                   "Article addresses, migrated in order (with --from-archive also the "
                   "archive's folder names, e.g. park-18000001)")
      ->type_name("");
  auto* all = migrate->add_flag(
      "--all", options->all,
      "Migrate every article of the member (or of the archive), recorded in a journal");
  auto* user =
      migrate->add_option("--user", options->user, "Your member ID (with --all)")->type_name("ID");
  auto* password_stdin =
      migrate->add_flag("--password-stdin", options->password_stdin,
                        "Read the password from the first line of standard input (with --all)");
  auto* from_archive = migrate
                           ->add_option("--from-archive", options->from_archive,
                                        "Publish from this archive folder (written by ferry "
                                        "archive) instead of reading the site: "
                                        "no sign-in, no request to the site or a media host")
                           ->type_name("DIR");
  auto destinations = std::make_shared<DestinationOptions>(*migrate, plugins);
  destinations->add_own_options();
  auto* categories = add_categories_option(*migrate, options->categories, plugins);
  auto* dry_run = add_journal_options(*migrate, *options);
  add_run_options(*migrate, *options);
  for (auto* option : {user, password_stdin}) option->needs(all);
  user->excludes(from_archive);
  migrate->footer(kMigrateFooter + own_options_example(plugins));
  migrate->callback([&action, &plugins, options, dry_run, destinations, categories] {
    check_forms(*options, {dry_run});
    destinations->check_and_give();
    plugin::DestinationPlugin* chosen = &destinations->chosen();
    check_categories_option(*categories, *chosen, plugins);
    action = [options, chosen](const settings::Context& context) {
      return run_migrate(context, *chosen, *options);
    };
  });
}

}  // namespace ferry::app
