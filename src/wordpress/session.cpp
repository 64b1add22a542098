/*
 * Turns the kept WordPress sign-in into a three-line text and back again. session_text refuses any
 * part that holds a CR or LF, because read_session splits only at the first two '\n'. A line end
 * inside a part would shift the later fields or leave a third line end, which read_session
 * refuses.
 */
#include "wordpress/session.hpp"

#include "platform/error.hpp"

namespace ferry::wordpress {

std::string session_text(const Session& session) {
  for (const std::string* part : {&session.site, &session.credentials.user,
                                  &session.credentials.password}) {
    // A '\r' is refused as well as a '\n'. Only the password gets its own message; the site and
    // the user share one.
    if (part->find_first_of("\r\n") != std::string::npos) {
      throw Error(Kind::usage, part == &session.credentials.password
                                   ? "the application password holds a line end"
                                   : "the site's address or the user name holds a line end");
    }
  }
  return session.site + "\n" + session.credentials.user + "\n" + session.credentials.password;
}

Session read_session(std::string_view text, const std::string& where) {
  // Example: "s\nu\np" gives first 1 and second 3, and passes. Text with no '\n' or only one
  // leaves second at npos.
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
  // The clauses refuse, in order: fewer than two line ends, a third one (so a trailing newline
  // fails too), an empty site, an empty user, and an empty password.
  if (second == std::string_view::npos || text.find('\n', second + 1) != std::string_view::npos ||
      first == 0 || second == first + 1 || second + 1 == text.size()) {
    throw Error(Kind::local_file, "the WordPress sign-in kept in " + where +
                                      " is not a site, a user and a password; run `ferry login "
                                      "wordpress` again");
  }
  Session session;
  session.site = std::string(text.substr(0, first));
  session.credentials.user = std::string(text.substr(first + 1, second - first - 1));
  session.credentials.password = std::string(text.substr(second + 1));
  return session;
}

}  // namespace ferry::wordpress
