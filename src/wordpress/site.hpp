#pragma once
// A WordPress site, as ferry speaks to it: its REST API over the run's HTTP client, signed in
// with a user's application password (HTTP Basic).
//
// Signing in (the constructor) finds the API first, without the password: SITE/wp-json/ when it
// answers WordPress's index; otherwise the root that the home page's Link header announces
// (with plain permalinks /wp-json/ answers the home page itself, with 200). Then it checks the
// password with users/me. The password goes only over https, or over plain http to this
// machine, only to the API's own origin on the site's own host, and never along a redirect to
// another origin. It and its Basic form are registered as secrets before anything is sent, so
// that no message or trace line shows them.
//
// Every failure is one line: a request that failed is the HTTP layer's (kind network); a site
// that is not WordPress, or answers what cannot be read, is kind reply; WordPress saying no
// (a refused password, application passwords switched off, a 4xx, a refused file type, a body
// too large for the site's server) is kind refused; an address that may not carry the password
// is kind usage; a file that cannot be read is kind local_file.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/sys/owned.hpp"
#include "wordpress/replies.hpp"

namespace ferry::wordpress {

struct Credentials {
  std::string user;      // the login name
  std::string password;  // the application password, as given (with or without its blanks)
};

// A post to create.
struct NewPost {
  std::string title;
  std::string content;             // the body, HTML
  std::string status = "publish";  // "publish", "draft" or "private"
  // The time of posting, sent as date_gmt; none leaves it to WordPress (the time it is made).
  std::optional<std::chrono::sys_seconds> date;
  // Empty, or lower-case ASCII letters, digits, "-" and "_". WordPress never refuses a slug that
  // is taken: it gives the post "SLUG-2". Look it up first (find_post).
  std::string slug;
  std::vector<long> categories;  // category ids
  // The id of the upload that is the post's featured image; none leaves it without one.
  // WordPress takes any number here without a word: give one of the site's uploads.
  std::optional<long> featured_media;
};

// What a request the site answered without success fails with (uploading, looking up, creating):
// the kind and the message as above, and the reply's status, for a caller that must tell a
// refused password (401, 403) from a refused file (413, a type WordPress does not take).
struct ReplyError : Error {
  ReplyError(Kind kind, const std::string& message, long reply_status)
      : Error(kind, message), status(reply_status) {}
  long status;
};

// `time` as WordPress's date_gmt: "YYYY-MM-DDTHH:MM:SS", in UTC.
std::string gmt_text(std::chrono::sys_seconds time);

class Site {
 public:
  // Signs in to the site at `address` ("https://example.com", a folder of a host too) as
  // `credentials.user`: finds the REST API and checks the password, as above. Fails with a
  // message naming the site and the user: no REST API there, application passwords switched
  // off, the password refused, or an address that may not carry it.
  Site(http::Client& client, const std::string& address, const Credentials& credentials);

  const std::string& address() const { return address_; }  // as given, no trailing slash
  const std::string& root() const { return root_; }        // the REST API's root
  const std::string& name() const { return index_.name; }  // the site's title
  const User& user() const { return user_; }

  // Uploads the file at `file` as a medium named `name` of type `content_type` (none:
  // application/octet-stream); the file's bytes are the request's body. The upload belongs to
  // no post yet ("post": null); an image comes back with its size.
  Medium upload_medium(const std::filesystem::path& file, const std::string& name,
                       const std::string& content_type);
  // Attaches the upload `medium` to the post `post` (POST media/ID with "post"), so that the
  // media library shows it as the post's and the post lists it (media?parent=POST).
  void attach_medium(long medium, long post);

  // The category named `name` (ASCII case ignored, the references WordPress writes into names
  // decoded); nothing when there is none. A name that WordPress keeps otherwise than as given
  // (markup it strips) is not found here, but category() still finds it.
  std::optional<Category> find_category(const std::string& name);
  // The same, created when there is none: a name that WordPress finds taken (as it compares
  // names) gives the category that has it.
  Category category(const std::string& name);

  // The post whose slug is `slug`, whatever its status (drafts and private posts too, not the
  // trash); nothing when there is none.
  std::optional<Post> find_post(const std::string& slug);
  Post create_post(const NewPost& post);

 private:
  http::Headers api_headers() const;
  // GET `route` with the password; the reply whatever its status.
  http::Response get(const std::string& route, const http::Fields& query);
  [[noreturn]] void sign_in_failed(Kind kind, const std::string& problem) const;
  void find_api();
  void check_password();

  http::Client& client_;
  std::string address_;
  std::string user_name_;
  sys::WipedText authorization_;  // the Authorization header value: "Basic …"
  std::string root_;
  Index index_;
  User user_;
};

}  // namespace ferry::wordpress
