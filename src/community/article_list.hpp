#pragma once
// Signing in to the community site and listing the member's own articles.

#include <string>
#include <vector>

#include "settings/context.hpp"

namespace ferry::community {

// Signs in as `member_id` with `password` in a cookie-keeping session of its own, prints the
// login line (the password masked) and the member's five profile lines, and returns the address
// of every article on the member's own-article pages, in page and document order. The password
// is sent in the login form only; it is never printed or kept. Each link is resolved against
// the address of the list page it is on, as a browser would; one that does not lead to an http
// or https address is skipped with a warning on standard error. A page count above 10,000 fails
// before any list page is asked for.
std::vector<std::string> list_member_articles(const settings::Context& context,
                                              const std::string& member_id,
                                              const std::string& password);

}  // namespace ferry::community
