#include "app/cli.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/categories_option.hpp"
#include "app/commands.hpp"
#include "app/destinations.hpp"
#include "app/interrupt.hpp"
#include "app/process.hpp"
#include "app/startup.hpp"
#include "app/transfer_feedback.hpp"
#include "platform/console/console.hpp"
#include "platform/http/http.hpp"
#include "platform/secrets/names.hpp"
#include "platform/sys/library_versions.hpp"
#include "settings/context.hpp"

namespace ferry::app {
namespace {

void mask(std::string& message, const std::string& secret) {
  if (secret.empty()) return;
  for (size_t at = message.find(secret); at != std::string::npos;
       at = message.find(secret, at + 3)) {
    message.replace(at, secret.size(), "***");
  }
}

// A usage error echoes the arguments it did not expect; one given after an option that names a
// secret (a mistaken `--password hunter2`) is masked.
std::string without_secrets(std::string message, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (!arg.starts_with("-") || !secrets::mentions_secret_name(arg)) continue;
    // These say the secret comes on standard input: what follows them is never its value.
    if (arg == "--password-stdin" || arg == "--cookie-stdin") continue;
    if (size_t eq = arg.find('='); eq != std::string_view::npos) {
      mask(message, std::string(arg.substr(eq + 1)));
    } else if (i + 1 < argc) {
      mask(message, argv[i + 1]);
    }
  }
  return message;
}

// `address` as a usage error may quote it: the password of its user information masked.
std::string shown_address(const std::string& address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  const size_t start = scheme + 3;
  const size_t at = address.find('@', start);
  if (at == std::string::npos || address.find_first_of("/?#", start) < at) return address;
  const size_t colon = address.find(':', start);
  if (colon == std::string::npos || colon > at) return address;
  return address.substr(0, colon + 1) + "***" + address.substr(at);
}

// --blog-site: an https origin, written back as site_of gives it.
CLI::Validator blog_site_check() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          text = blog_site_of(text);
        } catch (const Error&) {
          return blog_site_problem(shown_address(text));
        }
        return {};
      },
      "");
}

// --blog-origin, --community-origin: an https origin (the community site's carries the
// password), written back without a final "/".
CLI::Validator origin_check(const std::string& option, const std::string& example) {
  return CLI::Validator(
      [option, example](std::string& text) -> std::string {
        std::optional<std::string> origin = https_origin(text);
        if (!origin) {
          return option +
                 " must be an https origin (scheme, host and port, nothing after "
                 "them), such as " +
                 example + ", not '" + shown_address(text) + "'";
        }
        text = *origin;
        return {};
      },
      "");
}

// CLI11's checks show what they check in the help ("TEXT:FILE"); the placeholder says it alone.
CLI::Validator unnamed(CLI::Validator check) { return check.description(""); }

// The subcommand a usage error belongs to, as "ferry login tistory": the subcommand the parse
// reached that declares the option the message starts with ("--limit takes …"), else the
// deepest one it reached; "ferry" for the top level's.
std::string where_help_is(const CLI::App& app, const std::string& message) {
  std::vector<const CLI::App*> reached{&app};
  for (;;) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : reached.back()->get_subcommands()) {
      if (!sub->get_name().empty()) next = sub;
    }
    if (next == nullptr) break;
    reached.push_back(next);
  }
  const std::string first = message.substr(0, message.find_first_of(": "));
  size_t owner = reached.size() - 1;
  if (first.starts_with("-")) {
    for (size_t i = reached.size(); i-- > 0;) {
      if (reached[i]->get_option_no_throw(first) != nullptr) {
        owner = i;
        break;
      }
    }
  }
  std::string command = "ferry";
  for (size_t i = 1; i <= owner; ++i) command += " " + reached[i]->get_name();
  return command;
}

// CLI11 puts the option's name before a check's message, which names it already ("--at: --at
// takes …"): said once.
std::string said_once(const std::string& message) {
  const size_t colon = message.find(": ");
  if (colon == std::string::npos || colon == 0) return message;
  const std::string name = message.substr(0, colon);
  const std::string rest = message.substr(colon + 2);
  return rest.starts_with(name + " ") ? rest : message;
}

// The blog's address that blog_name gives, when it gives one.
std::string default_blog_site(const settings::Settings& settings) {
  try {
    return blog_site_named(settings.blog_name);
  } catch (const Error&) {
    return {};  // a command that needs it says why (ferry login tistory)
  }
}

// The destination a parsed `migrate` publishes to, or whose `login` runs; nothing for any other
// command.
plugin::DestinationPlugin* chosen_destination(const CLI::App& app, const plugin::Plugins& plugins) {
  if (const CLI::App* migrate = app.get_subcommand("migrate"); migrate->parsed()) {
    const CLI::Option* to = migrate->get_option("--to");
    if (to->count() == 0) return plugins.front().get();  // the default
    return find_destination(plugins, to->as<std::string>());
  }
  return nullptr;
}

// The keys of info.conf the chosen command needs.
settings::Needs needs_of(const CLI::App& app, const plugin::Plugins& plugins) {
  // The archive reads only the community site: it needs no blog key.
  if (app.got_subcommand("archive")) return settings::Needs::community_only;
  if (const CLI::App* login = app.get_subcommand("login"); login->parsed()) {
    for (const auto& plugin : plugins) {
      if (!plugin->login_name().empty() &&
          login->got_subcommand(std::string(plugin->login_name()))) {
        return plugin->login_needs();
      }
    }
  }
  // Logging out, and reading the journal: no key (status takes blog_name when it is there).
  // Scheduling: none either (the blog's site from blog_name or --blog-site, when it is the blog).
  if (app.got_subcommand("logout") || app.got_subcommand("status") ||
      app.got_subcommand("schedule")) {
    return settings::Needs::nothing;
  }
  if (plugin::DestinationPlugin* chosen = chosen_destination(app, plugins)) return chosen->needs();
  return settings::Needs::everything;
}

}  // namespace

// Longer than most: the command line, its parse and the program's one catch share the options
// the command line fills in, and read best in the order they happen.
// NOLINTNEXTLINE(readability-function-size)
int run(int argc, char** argv) {
  CLI::App app{
      "ferry alone, with no subcommand, runs the start-up of the blog's Open API, which the "
      "service closed in February 2024; to move your articles today, start with: ferry login "
      "tistory\nferry moves your own Clien articles, with their images and videos, onto your "
      "Tistory blog (through its editor), a WordPress site (after ferry login wordpress) or an "
      "offline archive (ferry archive), keeping a journal so that nothing is posted twice.",
      "ferry"};
  app.set_version_flag(
      "--version", [] { return "ferry " FERRY_VERSION "\n" + sys::library_versions(); },
      "Print the versions of ferry and of the libraries it runs with, and exit");
  app.footer(
      "A move, step by step (the Clien password typed once, for the archive):\n"
      "  ferry login tistory\n  ferry archive --all --user myid\n"
      "  ferry migrate --from-archive ferry-archive --all --limit 15\n"
      "  ferry schedule --from-archive ferry-archive\n"
      "  ferry status --from-archive ferry-archive\n"
      "  ferry login wordpress --site https://example.com --user me\n"
      "  ferry migrate --from-archive ferry-archive --all --to wordpress\n"
      "A subcommand's options and examples: ferry SUBCOMMAND --help\n"
      "No output, error or file ferry writes holds your Clien password, the access token (but "
      "for the start-up's token reply, printed on purpose), the client secret, the blog's session "
      "cookies or a WordPress application password (outside the one store ferry login keeps them "
      "in).");

  settings::ContextConfig config;
  std::string ca_file;
  app.add_option("--blog-origin", config.blog_origin,
                 "Origin of the blog service (default https://www.tistory.com)")
      ->transform(origin_check("--blog-origin", "https://www.tistory.com"))
      ->type_name("URL");
  app.add_option("--community-origin", config.community_origin,
                 "Origin of the community site (default https://www.clien.net)")
      ->transform(origin_check("--community-origin", "https://www.clien.net"))
      ->type_name("URL");
  std::string blog_site;
  app.add_option("--blog-site", blog_site,
                 "The blog's own address, for its editor session (default https://BLOG_NAME"
                 ".tistory.com, after blog_name in info.conf)")
      ->transform(blog_site_check())
      ->type_name("URL");
  app.add_option("--ca-file", ca_file,
                 "PEM file of CA certificates to trust instead of the system's store")
      ->check(unnamed(CLI::ExistingFile))
      ->type_name("FILE");
  // What the run shows of its transfers on standard error.
  bool verbose = false, no_progress = false;
  app.add_flag("--verbose", verbose,
               "Print a line per HTTP request on standard error (addresses with secrets masked)");
  app.add_flag("--no-progress", no_progress,
               "Show no progress line for long downloads and uploads (shown only on a terminal)");
  app.require_subcommand(0, 1);

  Action action;
  const plugin::Plugins plugins = destination_plugins();
  // In the help's order: the road of a move first, the closed Open API's commands last.
  add_migrate_command(app, action, plugins);
  add_archive_command(app, action);
  refuse_categories_option(*app.get_subcommand("archive"), plugins);
  add_status_command(app, action, plugins);
  add_schedule_command(app, action, plugins);
  add_login_command(app, action, plugins);
  add_logout_command(app, action, plugins);
  for (auto add : {add_articles_command, add_download_command, add_info_command, add_posts_command,
                   add_categories_command, add_upload_command, add_write_command}) {
    add(app, action);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    const std::string message = said_once(without_secrets(e.what(), argc, argv));
    console::error(message + " (see " + where_help_is(app, message) + " --help)");
    return 2;
  }

  // The one place where a failure becomes the program's "ferry: error: …" line and exit status 1:
  // a ferry::Error of any kind, or a fault of none (memory running out); 2 for a UsageError, a
  // mistake on the command line that the command found.
  try {
    prepare_process();
    if (!ca_file.empty()) config.http.ca_file = ca_file;
    set_transfer_feedback(config.http, verbose, !no_progress && isatty(STDERR_FILENO) == 1);
    config.stop_requested = &stop_requested;
    config.settings = settings::load_settings(needs_of(app, plugins));
    if (plugin::DestinationPlugin* chosen = chosen_destination(app, plugins)) {
      chosen->check_settings(config.settings);
    }
    config.blog_site = !blog_site.empty() ? blog_site : default_blog_site(config.settings);
    const settings::Context context(std::move(config));
    if (action) return action(context);
    run_startup(context);
    return 0;
  } catch (const UsageError& e) {
    console::error(e.what());
    return 2;
  } catch (const std::exception& e) {
    console::error(e.what());
    return 1;
  }
}

}  // namespace ferry::app
