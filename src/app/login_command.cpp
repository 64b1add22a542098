// ferry login NAME, ferry logout NAME: each destination's own sign-in (its plug-in's), kept
// between runs; forgetting it.
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "app/commands.hpp"
#include "app/interrupt.hpp"
#include "app/password.hpp"
#include "platform/console/console.hpp"

namespace ferry::app {
namespace {

// What a destination's sign-in takes from the front end: Ctrl-C and the password prompt.
plugin::SignInTools sign_in_tools() {
  plugin::SignInTools tools;
  tools.hold_stops = [] {
    return std::static_pointer_cast<void>(std::make_shared<QuietStopGuard>());
  };
  tools.stop = [] { return stop_requested(); };
  tools.read_secret = [](const std::string& prompt, bool from_stdin) {
    return read_secret_line(prompt, from_stdin);
  };
  tools.read_stdin_line = [](std::size_t cap, const std::string& unreadable,
                             const std::string& too_long) {
    return read_wiped_line(STDIN_FILENO, cap, {unreadable, too_long});
  };
  tools.warn = [](const std::string& notice) { console::warning(notice); };
  return tools;
}

// The first destination that keeps a sign-in, for the commands' examples.
std::string first_login(const plugin::Plugins& plugins) {
  for (const auto& plugin : plugins) {
    if (plugin->session()) return std::string(plugin->login_name());
  }
  return {};
}

}  // namespace

// `ferry login NAME` for every destination that keeps a sign-in.
void add_login_command(CLI::App& app, Action& action, const plugin::Plugins& plugins) {
  auto* login = app.add_subcommand("login", "Sign in to a destination and keep the session");
  login->require_subcommand(1);
  login->footer("Example: ferry login " + first_login(plugins));
  for (const auto& plugin : plugins) {
    if (!plugin->session()) continue;
    auto* command =
        login->add_subcommand(std::string(plugin->login_name()), std::string(plugin->login_help()));
    plugin->add_login_options(*command);
    command->callback([&action, chosen = plugin.get()] {
      action = [chosen](const settings::Context& context) {
        return chosen->sign_in(context, sign_in_tools());
      };
    });
  }
}

// `ferry logout NAME` for every destination that keeps a sign-in.
void add_logout_command(CLI::App& app, Action& action, const plugin::Plugins& plugins) {
  auto* logout = app.add_subcommand("logout", "Forget a kept session");
  logout->require_subcommand(1);
  logout->footer("Example: ferry logout " + first_login(plugins));
  for (const auto& plugin : plugins) {
    std::optional<secrets::KeptSession> session = plugin->session();
    if (!session) continue;
    const std::string name(plugin->login_name());
    auto* forget = logout->add_subcommand(name, "Forget " + session->what() + " ferry keeps");
    forget->footer("Example: ferry logout " + name);
    forget->callback([&action, kept = *session] {
      action = [kept](const settings::Context&) {
        console::line(kept.forget());
        return 0;
      };
    });
  }
}

}  // namespace ferry::app
