/*
 * Reads the application password, checks it by making a Site for the given address and user, and
 * only then keeps the session (site, user, password) and prints who is signed in and where the
 * password is kept. Site is made before anything is saved, so when it throws (a refused password,
 * no API found) nothing is kept and nothing is printed.
 */
#include "wordpress/login.hpp"

#include <string>

#include "platform/console/console.hpp"
#include "platform/secrets/secret.hpp"
#include "platform/sys/owned.hpp"
#include "wordpress/plugin.hpp"
#include "wordpress/session.hpp"
#include "wordpress/site.hpp"

namespace ferry::wordpress {

void add_login_options(CLI::App& command, LoginOptions& options) {
  command.add_option("--site", options.site, "The site's address, e.g. https://example.com")
      ->required()
      ->type_name("URL");
  command.add_option("--user", options.user, "Your login name at the site")
      ->required()
      ->type_name("NAME");
  command.add_flag("--password-stdin", options.password_stdin,
                   "Read the application password from the first line of standard input "
                   "instead of asking for it on the terminal");
  command.footer("Example: ferry login wordpress --site https://example.com --user me");
}

int sign_in(const settings::Context& context, const LoginOptions& options,
            const plugin::SignInTools& tools) {
  const secrets::Secret password =
      tools.read_secret("Application password for " + options.user + " at " + options.site + ": ",
                        options.password_stdin);
  Session session;
  session.credentials.user = options.user;
  session.credentials.password = password.str();
  // Making the Site is the check: its constructor reaches the site with these credentials, and its
  // failure ends sign_in here.
  Site site(context.http(), options.site, session.credentials);
  // The address kept is the one Site reports, not the --site text as typed.
  session.site = site.address();
  std::string where;
  {
    // The serialized session, which holds the password, is scoped to this block so that it lasts
    // only as long as the save needs it.
    sys::WipedText text(session_text(session));
    where = kept_session().save(text.text, tools.warn);
  }
  // The session's copy of the password is wiped once it is kept; the lines below use only what
  // Site holds.
  sys::wipe(session.credentials.password);
  const User& user = site.user();
  console::line("Signed in to " + site.name() + " (" + site.address() + ") as " + user.name + " (" +
                user.username + ")");
  console::line("The application password is kept in " + where + ".");
  return 0;
}

}  // namespace ferry::wordpress
