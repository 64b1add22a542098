#pragma once
// The WordPress sign-in ferry keeps between runs (`ferry login wordpress`): the site's address,
// the user and the application password, together as one secret of the user's store
// (platform/secrets/store.hpp) under kSessionName. Never in info.conf or the working directory.

#include <optional>
#include <string>
#include <string_view>

#include "wordpress/site.hpp"

namespace ferry::wordpress {

inline constexpr std::string_view kSessionName = "wordpress";

struct Session {
  std::string site;  // the site's address, as Site::address() gives it
  Credentials credentials;
};

// The session as the store keeps it: the site, the user and the password, one a line. Fails
// (kind usage) for a user or a password that holds a line end, which could not be read back.
std::string session_text(const Session& session);

// The session in `text`; fails (kind local_file, naming `where`) for a text that is not three
// lines with a site, a user and a password.
Session read_session(std::string_view text, const std::string& where);

}  // namespace ferry::wordpress
