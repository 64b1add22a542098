// ferry articles --user ID: sign in and print the addresses of the member's own articles.
#include <memory>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "app/password.hpp"
#include "community/article_list.hpp"
#include "platform/console/console.hpp"

namespace ferry::app {
namespace {

// Filled in by the parse and held through a shared_ptr, so that the callback and the action it
// stores can still read it after add_articles_command has returned.
struct ArticlesOptions {
  std::string user;
  bool password_stdin = false;
};

int run_articles(const settings::Context& context, const ArticlesOptions& options) {
  std::vector<std::string> addresses;
  {
    // The inner block ends the Secret's lifetime as soon as the list has been fetched, so it is
    // already gone while the addresses are printed.
    secrets::Secret password = read_password(options.user, options.password_stdin);
    addresses = community::list_member_articles(context, options.user, password.str());
  }
  for (const std::string& address : addresses) console::line(address);
  return 0;
}

}  // namespace

void add_articles_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<ArticlesOptions>();
  auto* articles = app.add_subcommand(
      "articles", "Sign in to the community site and print the addresses of all your articles");
  articles->add_option("--user", options->user, "Your member ID")->required()->type_name("ID");
  articles->add_flag("--password-stdin", options->password_stdin,
                     "Read the password from the first line of standard input instead of "
                     "asking on the terminal");
  articles->footer("Example: ferry articles --user myid");
  // The callback only stores the action. The sign-in runs later, with the Context that is built
  // once the settings are loaded.
  articles->callback([&action, options] {
    action = [options](const settings::Context& context) {
      return run_articles(context, *options);
    };
  });
}

}  // namespace ferry::app
