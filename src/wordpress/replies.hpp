#pragma once
// Reading what a WordPress site's REST API answers: the index, the signed-in user, a medium, a
// post, a category, a list of them, and WordPress's error bodies. No network here: each takes
// the reply's text, so that any text can be tried on them. A reader that cannot use a text
// throws ferry::Error of kind reply with a message that says what was wrong in it
// ("the reply is not JSON", "the reply has no numeric \"id\""), for the caller to say where.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferry::wordpress {

// Every reader takes its text through json::read (platform/json): a reply nested more than 512
// levels deep is refused before it is parsed ("the reply is nested more than 512 levels deep").

// WordPress's REST index (GET ROOT): what ferry needs of it.
struct Index {
  std::string name;                    // the site's title
  bool has_wp_v2 = false;              // "namespaces" holds "wp/v2": posts, media, categories
  bool application_passwords = false;  // "authentication" holds "application-passwords"
};

// The index in `body`; nothing when `body` is not WordPress's index (a JSON object with a
// "namespaces" list and a "routes" object): an HTML page, another service's JSON.
std::optional<Index> read_index(std::string_view body);

// The signed-in user (GET users/me?context=edit).
struct User {
  long id = 0;
  std::string username;  // the login name
  std::string name;      // the name shown
};
User read_user(std::string_view body);

// An uploaded medium (POST media).
struct Medium {
  long id = 0;
  std::string source_url;  // where the file is served (an absolute http or https address)
  // An image's size in pixels, as its "media_details" give it ("width", "height"); 0 when the
  // reply gives none (a video, a reply without the field).
  long width = 0;
  long height = 0;
};
Medium read_medium(std::string_view body);

// A post (POST posts, GET posts?slug=…&context=edit).
struct Post {
  long id = 0;
  std::string link;      // its address (a draft's is "?p=ID")
  std::string status;    // "publish", "draft", "private", "future", "pending"
  std::string slug;      // as WordPress keeps it (non-ASCII percent-encoded, in lower case)
  std::string date_gmt;  // "YYYY-MM-DDTHH:MM:SS", UTC; empty when the post has none
};
Post read_post(std::string_view body);
// A list of posts; every entry must read as a post.
std::vector<Post> read_posts(std::string_view body);

// A category (POST categories, GET categories).
struct Category {
  long id = 0;
  std::string name;  // as WordPress answers it: "&" as "&amp;" and the like
};
Category read_category(std::string_view body);
std::vector<Category> read_categories(std::string_view body);

// WordPress's error body: {"code": …, "message": …, "data": {"status": …, "term_id": …}}.
struct ErrorReply {
  std::string code;             // "rest_not_logged_in", "term_exists", …
  std::string message;          // WordPress's words, on one line
  std::optional<long> term_id;  // the existing term of a "term_exists"
};
// Nothing when `body` is not such a body (a "code" string is the least it must have).
std::optional<ErrorReply> read_error(std::string_view body);

// What a reply that is not a success says, on one line and at most some 300 bytes: for
// WordPress's error body "CODE: MESSAGE", for an HTML page its title, otherwise the first line
// of the text; empty when it says nothing.
std::string site_said(std::string_view body);

// `name` with the character references that WordPress writes into a term's name
// (&amp; &lt; &gt; &quot; &#039; and other numeric ones) decoded.
std::string decode_name(std::string_view name);

}  // namespace ferry::wordpress
