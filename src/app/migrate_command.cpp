// ferry migrate URL... and ferry migrate --all --user ID: articles onto the blog (or, with --to
// wordpress, onto a WordPress site).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/interrupt.hpp"
#include "app/password.hpp"
#include "app/run_context.hpp"
#include "archive/source.hpp"
#include "blog/destination.hpp"
#include "community/source.hpp"
#include "editor/cookies.hpp"
#include "editor/destination.hpp"
#include "editor/session.hpp"
#include "pipeline/batch.hpp"
#include "pipeline/ledger.hpp"
#include "platform/error.hpp"
#include "platform/secrets/store.hpp"
#include "platform/sys/owned.hpp"
#include "wordpress/destination.hpp"
#include "wordpress/session.hpp"

namespace ferry::app {
namespace {

struct MigrateOptions {
  std::vector<std::string> urls;  // article addresses, or with --from-archive folder names too
  bool all = false;
  std::string user;  // with --all
  bool password_stdin = false;
  std::string from_archive;  // the archive folder to publish from, instead of the site
  std::string to = "tistory-api";
  std::string status = "publish";  // with --to wordpress
  std::string journal = "ferry-journal.tsv";
  pipeline::BatchOptions batch;
  std::size_t limit = 0;  // 0: no limit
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

// The kept name of the blog's session in the secrets store (ferry login tistory keeps it).
constexpr const char* kSessionName = "tistory";

// The blog's editor session as ferry login tistory kept it: its cookies, registered as secrets.
// Fails, saying to sign in, when none is kept or it cannot be read.
std::vector<editor::Cookie> kept_session() {
  const std::unique_ptr<secrets::Store> store = secrets::user_store();
  std::optional<secrets::Secret> secret;
  try {
    secret = store->load(kSessionName);
  } catch (const Error& e) {
    throw Error(e.kind(), std::string(e.what()) + "; then run ferry login tistory");
  }
  if (!secret || secret->empty()) {
    throw Error(Kind::usage, "no session of the blog's editor is kept (" +
                                 store->where(kSessionName) + "): run ferry login tistory first");
  }
  std::vector<editor::Cookie> cookies;
  try {
    cookies = editor::read_cookie_header(secret->str());
  } catch (const Error& e) {
    throw Error(Kind::usage, "the kept session of the blog's editor cannot be read (" +
                                 std::string(e.what()) + "): run ferry login tistory again");
  }
  editor::register_cookie_secrets(cookies);
  return cookies;
}

// Where the articles go: the blog's Open API, its editor session (which must be kept), or a
// WordPress site, signed in to here with what `ferry login wordpress` kept: its refusal ends the
// run before anything is read or sent.
std::unique_ptr<pipeline::Destination> make_destination(const settings::Context& context,
                                                        const MigrateOptions& options) {
  if (options.to == "tistory-web") {
    std::vector<editor::Cookie> cookies = kept_session();
    const std::string site = !context.blog_site().empty()
                                 ? context.blog_site()
                                 : editor::default_site(context.settings().blog_name);
    return std::make_unique<editor::EditorDestination>(context, site, std::move(cookies));
  }
  if (options.to != "wordpress") return std::make_unique<blog::ApiDestination>(context);
  const std::unique_ptr<secrets::Store> store = secrets::user_store();
  const std::optional<secrets::Secret> kept = store->load(wordpress::kSessionName);
  if (!kept) {
    throw Error(Kind::usage, "no WordPress site is signed in (nothing is kept in " +
                                 store->where(wordpress::kSessionName) +
                                 "); run `ferry login wordpress --site URL --user NAME` first");
  }
  wordpress::Session session =
      wordpress::read_session(kept->str(), store->where(wordpress::kSessionName));
  auto destination = std::make_unique<wordpress::WordPressDestination>(
      context, session.site, session.credentials, options.status);
  sys::wipe(session.credentials.password);
  return destination;
}

// A whole account, or any article of an archive folder: the destination is made ready, the journal
// opened (before a password is asked for), then the list is read; Ctrl-C asks the run to stop from
// the first article on. Addresses given for the site: every one is tried, in order, with no
// journal; one that is not published is reported and the rest go on.
int run_migrate(const settings::Context& context, MigrateOptions options) {
  if (options.limit > 0) options.batch.limit = options.limit;
  // The destination first: a session that is not kept, or credentials the site refuses, end the
  // run before anything is written or read.
  std::unique_ptr<pipeline::Destination> destination = make_destination(context, options);
  bool journaled = options.all || !options.from_archive.empty();
  std::unique_ptr<pipeline::Ledger> ledger;
  if (journaled) {
    ledger = pipeline::open_journal(options.journal, options.batch.dry_run);
  } else {
    ledger = std::make_unique<pipeline::NoLedger>();
    options.batch.report = pipeline::Report::addresses;
  }
  std::unique_ptr<pipeline::Source> source = make_source(context, options);
  pipeline::Batch batch(run_context(context), *source, *destination, *ledger, options.batch);
  std::vector<pipeline::ArticleId> articles;
  if (options.all) {
    articles = source->list_articles();
  } else {
    for (const std::string& given : options.urls) articles.push_back(source->identify(given));
  }
  std::optional<InterruptGuard> guard;
  if (journaled) guard.emplace();
  return batch.run(articles);
}

// The forms the options cannot check by themselves: addresses or --all, --all from the site with
// a member, and the journal's options only where there is a journal.
void check_forms(const MigrateOptions& options, std::initializer_list<CLI::Option*> journaled) {
  bool archive = !options.from_archive.empty();
  if (options.all == !options.urls.empty()) {
    throw CLI::ValidationError("migrate", archive ? "give articles of the archive, or --all"
                                                  : "give article addresses, or --all with --user");
  }
  if (options.all && !archive && options.user.empty()) {
    throw CLI::ValidationError("migrate", "--all needs --user (or --from-archive)");
  }
  if (options.all || archive) return;
  for (CLI::Option* option : journaled) {
    if (option->count() > 0) {
      throw CLI::ValidationError("migrate",
                                 option->get_name() + " goes with --all or --from-archive");
    }
  }
}

// --to, and --status for the one destination that takes it; returns --status.
CLI::Option* add_destination_options(CLI::App& migrate, MigrateOptions& options) {
  migrate
      .add_option("--to", options.to,
                  "Where to publish: tistory-api (the blog's Open API, the default), "
                  "tistory-web (the blog's own editor, signed in by ferry login tistory) or "
                  "wordpress (the site `ferry login wordpress` signed in to)")
      ->check(CLI::IsMember({"tistory-api", "tistory-web", "wordpress"}));
  return migrate
      .add_option("--status", options.status,
                  "With --to wordpress: the posts' status, publish (the default), draft or "
                  "private")
      ->check(CLI::IsMember({"publish", "draft", "private"}));
}

}  // namespace

void add_migrate_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<MigrateOptions>();
  auto* migrate = app.add_subcommand(
      "migrate",
      "Migrate articles onto the blog: the given addresses, or with --all your whole account; "
      "from the site, or with --from-archive from an archive folder");
  migrate->add_option("ARTICLE", options->urls,
                      "Article addresses, migrated in order (with --from-archive also the "
                      "archive's folder names, e.g. park-18000001)");
  auto* all = migrate->add_flag(
      "--all", options->all,
      "Migrate every article of the member (or of the archive), recorded in a journal");
  auto* user = migrate->add_option("--user", options->user, "Your member ID (with --all)");
  auto* password_stdin =
      migrate->add_flag("--password-stdin", options->password_stdin,
                        "Read the password from the first line of standard input (with --all)");
  auto* from_archive = migrate->add_option(
      "--from-archive", options->from_archive,
      "Publish from this archive folder (written by ferry archive) instead of reading the site: "
      "no sign-in, no request to the site or a media host");
  CLI::Option* status = add_destination_options(*migrate, *options);
  auto* journal = migrate->add_option("--journal", options->journal,
                                      "The journal file (default ferry-journal.tsv)");
  auto* retry = migrate->add_flag("--retry-pending", options->batch.retry_pending,
                                  "Post again the articles an interrupted run left pending");
  auto* dry_run = migrate->add_flag("--dry-run", options->batch.dry_run,
                                    "Read every article and report what would be migrated; "
                                    "upload, post and record nothing");
  migrate
      ->add_option("--limit", options->limit,
                   "Publish at most N articles this run (those already published do not "
                   "count); the summary says how many are left")
      ->check(CLI::PositiveNumber);
  migrate->add_flag("--keep-missing-media", options->batch.keep_missing_media,
                    "Publish an article whose media answer 404 or 410 with those media left at "
                    "their original address (named on standard error)");
  for (auto* option : {user, password_stdin}) option->needs(all);
  user->excludes(from_archive);
  migrate->footer(
      "Examples:\n  ferry migrate https://www.clien.net/service/board/park/123\n"
      "  ferry migrate --all --user myid\n  ferry migrate --all --user myid --dry-run\n"
      "  ferry migrate --from-archive ~/clien --all --limit 15\n"
      "  ferry migrate --all --user myid --to wordpress --status draft");
  migrate->callback([&action, options, journal, retry, dry_run, status] {
    check_forms(*options, {journal, retry, dry_run});
    if (status->count() > 0 && options->to != "wordpress") {
      throw CLI::ValidationError("migrate", "--status goes with --to wordpress");
    }
    action = [options](const settings::Context& context) { return run_migrate(context, *options); };
  });
}

}  // namespace ferry::app
