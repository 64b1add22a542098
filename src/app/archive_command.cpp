// ferry archive URL... and ferry archive --all --user ID: articles into a folder on disk, as an
// offline copy that opens in any browser (or as Markdown page bundles).
#include <memory>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/password.hpp"
#include "app/run_batch.hpp"
#include "archive/archive_destination.hpp"
#include "community/source.hpp"
#include "pipeline/batch.hpp"

namespace ferry::app {
namespace {

struct ArchiveOptions {
  std::vector<std::string> urls;
  bool all = false;
  std::string user;  // with --all
  bool password_stdin = false;
  std::string out = "ferry-archive";
  std::string format = "html";
  bool dry_run = false;
};

// Either way the articles go through one batch: skipped when their folder is there, archived
// otherwise; with --all the password is asked for and the list read first. Ctrl-C asks the run
// to stop after the article in hand.
int run_archive(const settings::Context& context, const ArchiveOptions& options) {
  archive::ArchiveDestination destination(options.out, options.format == "markdown"
                                                           ? archive::Format::markdown
                                                           : archive::Format::html);
  archive::ArchiveLedger ledger(options.out);
  community::Source source(context, options.user, [&options] {
    return read_password(options.user, options.password_stdin);
  });
  pipeline::BatchOptions batch_options;
  batch_options.dry_run = options.dry_run;
  return run_batch(context, source, destination, ledger, batch_options,
                   {options.all, options.urls});
}

}  // namespace

void add_archive_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<ArchiveOptions>();
  auto* archive = app.add_subcommand(
      "archive",
      "Save articles into a folder as an offline copy (pages, images, videos, an index and a "
      "manifest): the given addresses, or with --all your whole account");
  archive->add_option("URL", options->urls, "Article addresses, archived in order")->type_name("");
  auto* all = archive->add_flag("--all", options->all, "Archive every article of the member");
  auto* user =
      archive->add_option("--user", options->user, "Your member ID (with --all)")->type_name("ID");
  auto* password_stdin =
      archive->add_flag("--password-stdin", options->password_stdin,
                        "Read the password from the first line of standard input (with --all)");
  archive
      ->add_option("--out", options->out,
                   "The archive folder (default ferry-archive); an article already in it is "
                   "skipped")
      ->type_name("DIR");
  archive
      ->add_option("--format", options->format,
                   "html (default): a page per article; markdown: index.md with front matter")
      ->check(CLI::IsMember({"html", "markdown"}))
      ->type_name("FORMAT");
  archive->add_flag("--dry-run", options->dry_run,
                    "Read every article and list what would be archived; write nothing");
  for (auto* option : {user, password_stdin}) option->needs(all);
  all->needs(user);
  archive->footer(
      "Examples:\n  ferry archive --all --user myid\n"
      "  ferry archive --all --user myid --out ~/clien --format markdown\n"
      "  ferry archive https://www.clien.net/service/board/park/123\n"
      "Open ferry-archive/index.html in a browser; it needs no network.");
  archive->callback([&action, options] {
    if (options->all == !options->urls.empty()) {
      throw CLI::ValidationError("archive", "give article addresses, or --all with --user");
    }
    action = [options](const settings::Context& context) { return run_archive(context, *options); };
  });
}

}  // namespace ferry::app
