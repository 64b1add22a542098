#pragma once
// A real WordPress for tests: Debian's WordPress, served by PHP's built-in server on 127.0.0.1,
// over a MariaDB of its own. Everything it starts is the test's own: the database server runs
// as a child process on a data folder of its own, the site is a temporary copy of
// /usr/share/wordpress with a wp-config.php of its own, and both servers are stopped, and every
// folder removed, when the site goes (or when it fails to start).
//
// The data folder is a copy of one made once per build tree (in build/test-cache): the folder
// mariadb-install-db made, with WordPress installed into it by wp_install() and an application
// password made by WP_Application_Passwords. Making it takes a few seconds, once; a site
// started from it answers within about half a second.
//
// The site has one user, an administrator, with one application password. It runs with
// WP_ENVIRONMENT_TYPE "local", so that WordPress accepts application passwords over plain http.
//
//   WordPressSite site;                        // pretty permalinks, application passwords on
//   site.origin();                             // "http://127.0.0.1:PORT"
//   site.user(), site.application_password();  // the credentials to sign in with
//   site.php("echo get_option('blogname');");  // PHP run against the site, WordPress loaded

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ferry::testing {

// The start of an MP4 file: its ftyp box, a free box and a short mdat box.
inline const std::string kSmallMp4(
    "\x00\x00\x00\x18"
    "ftypisom\x00\x00\x02\x00isommp41"
    "\x00\x00\x00\x08"
    "free"
    "\x00\x00\x00\x10"
    "mdat\x00\x01\x02\x03\x04\x05\x06\x07",
    48);

struct WordPressOptions {
  // Pretty permalinks ("/%postname%/"): the REST API at /wp-json/. Plain ones: the API only at
  // index.php?rest_route=/, announced by the home page's Link header; /wp-json/ then answers the
  // home page with 200.
  bool pretty_permalinks = true;
  // Off: a must-use plugin turns application passwords off (the REST index's "authentication"
  // is then empty, and every such password is refused).
  bool application_passwords = true;
  // When not 0, a request whose body is larger than this many bytes is answered as nginx
  // answers one past its client_max_body_size: 413 with nginx's HTML page, before WordPress
  // runs (the server's front script answers it).
  std::uint64_t max_body_bytes = 0;
  // The theme the site shows its pages in, by its folder's name under wp-content/themes (Debian
  // packages them apart: wordpress-theme-twentytwentyone holds "twentytwentyone"). Empty: the
  // site's own choice, which Debian's wordpress does not carry, so that every page it shows is
  // empty.
  std::string theme = {};
};

class WordPressSite {
 public:
  // Starts the site; fails with a std::runtime_error that says which step failed (a missing
  // package, a server that would not start, with the end of its log).
  explicit WordPressSite(WordPressOptions options = {});
  ~WordPressSite();
  WordPressSite(const WordPressSite&) = delete;
  WordPressSite& operator=(const WordPressSite&) = delete;

  // "http://127.0.0.1:PORT", the site's home (no trailing slash).
  const std::string& origin() const { return origin_; }
  // The administrator's login name and id, and the application password made for them
  // (24 characters, without blanks).
  const std::string& user() const { return user_; }
  long user_id() const { return user_id_; }
  const std::string& application_password() const { return password_; }

  // Deletes every application password of the user.
  void revoke_application_passwords() const;

  // Runs `code` (PHP statements) in a PHP process of its own with the site's WordPress loaded
  // and the administrator as the current user; returns what it printed. Fails (with what PHP
  // printed on standard error) when the script exits with a non-zero status.
  std::string php(const std::string& code) const;

  // The site's folder: WordPress's own files, wp-content/uploads among them.
  const std::filesystem::path& root() const { return root_; }

  // How long the constructor took to have the site answering.
  std::chrono::milliseconds start_up_time() const { return start_up_time_; }

  struct Servers;  // the child processes (wordpress_site.cpp)

 private:
  WordPressOptions options_;
  std::filesystem::path dir_;   // the temporary folder holding everything below
  std::filesystem::path root_;  // dir_/site
  std::string origin_;
  std::string user_ = "writer";
  long user_id_ = 0;
  std::string password_;
  std::chrono::milliseconds start_up_time_{0};
  std::unique_ptr<Servers> servers_;
};

}  // namespace ferry::testing
