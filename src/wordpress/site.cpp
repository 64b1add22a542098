/*
 * Site is a signed-in client of one WordPress site's REST API, working through an http::Client
 * held by reference. The constructor trims the address and refuses one where the password may not
 * go. Next, find_api locates the REST root and reads the index without the password. Then
 * check_password sends the password to users/me. The other methods use root_ and authorization_,
 * which the constructor set, through get, route_address and api_headers. Failures of the site or
 * of its replies throw ferry::Error, or ReplyError with the reply's status, and their messages go
 * through secrets::redact. The constructor registers the password and its Basic encoding with it.
 */
#include "wordpress/site.hpp"

#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/error.hpp"
#include "platform/http/url.hpp"
#include "platform/json/json.hpp"
#include "platform/secrets/redaction.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/owned.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/one_line.hpp"
#include "platform/text/text.hpp"
#include "wordpress/rest.hpp"

namespace ferry::wordpress {
namespace {

// Stops the search after 100 pages of 100, that is 10,000 categories. Any categories beyond those
// are not looked at.
constexpr int kMaxPages = 100;  // of a category search, 100 categories each

[[noreturn]] void fail(Kind kind, const std::string& message) {
  throw Error(kind, secrets::redact(message));
}

// "status 413: 413 Request Entity Too Large", "status 502".
std::string status_problem(const http::Response& reply) {
  // When the site says nothing readable, the message is just "status 502".
  std::string said = site_said(reply.body);
  return "status " + std::to_string(reply.status) + (said.empty() ? "" : ": " + said);
}

// Whose doing a failed reply is: WordPress's refusal (a 4xx, or a file type it does not take,
// which it answers with 500 rest_upload_sideload_error), or a site answering what cannot be used.
Kind kind_of(const http::Response& reply) {
  // Every 4xx is a refusal. A reply whose error code begins "rest_upload_" is one at any status.
  // Everything else, 5xx and 3xx included, is Kind::reply.
  if (reply.status >= 400 && reply.status < 500) return Kind::refused;
  if (std::optional<ErrorReply> error = read_error(reply.body);
      error && error->code.starts_with("rest_upload_")) {
    return Kind::refused;
  }
  return Kind::reply;
}

// Fails `what` ("uploading \"a.png\" to SITE") for a reply that is no success.
[[noreturn]] void failed(const std::string& what, const http::Response& reply) {
  throw ReplyError(kind_of(reply), secrets::redact(what + " failed: " + status_problem(reply)),
                   reply.status);
}

// Reads a success reply with `read`; a reply it cannot read fails `what`, with its status.
template <typename Read>
auto read_reply(const std::string& what, const http::Response& reply, Read read) {
  // Only ferry::Error is caught. It keeps its kind and gains the action and the status; other
  // exceptions pass through unchanged.
  try {
    return read(reply.body);
  } catch (const Error& e) {
    fail(e.kind(), what + " failed: " + e.what() + " (" + status_problem(reply) + ")");
  }
}

bool is_success(long status) { return status >= 200 && status < 300; }

// one_line keeps a multi-line name from breaking the error message across lines.
std::string quoted(const std::string& text) { return "\"" + text::one_line(text) + "\""; }

void check_slug(const std::string& slug, bool required) {
  if (required && slug.empty()) throw std::invalid_argument("a post's slug to look up is empty");
  for (char c : slug) {
    // Only lower-case ASCII letters, digits, '-' and '_' are allowed, so upper-case or
    // percent-encoded slugs are refused.
    if (!(text::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || c == '-' || c == '_')) {
      throw std::invalid_argument("a post's slug holds more than a-z, 0-9, - and _: " + slug);
    }
  }
}

// What to search WordPress's categories for to find `name`: its longest stretch without the
// characters that WordPress keeps as references in a term's name ("Food & Drink" is kept as
// "Food &amp; Drink"), so that the search, which matches the name as kept, finds it.
std::string search_term(const std::string& name) {
  // Example: "Food & Drink" splits into "Food " (5) and " Drink" (6), giving " Drink". Ties keep
  // the earlier piece, and a name that is all such characters gives "".
  std::string_view rest = name, longest;
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of("&<>\"'");
    std::string_view piece = rest.substr(0, end);
    if (piece.size() > longest.size()) longest = piece;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::string(longest);
}

// The site's address without the slashes that end it; fails for one that is not an http or
// https address of a host.
std::string site_address(const std::string& given, const std::string& user) {
  std::string address = given;
  while (address.ends_with('/')) address.pop_back();
  const http::Origin origin = http::origin_of(address);
  // A query or fragment is refused because paths are later appended to the address by plain
  // concatenation.
  if (!http::names_scheme(address) || (origin.scheme != "http" && origin.scheme != "https") ||
      origin.host.empty() || address.find_first_of("?#") != std::string::npos) {
    fail(Kind::usage, "cannot sign in to " + text::one_line(given) + " as " + quoted(user) +
                          ": the site's address is not an http or https address of a site");
  }
  return address;
}

}  // namespace

std::string gmt_text(std::chrono::sys_seconds time) {
  // The time is formatted in UTC by the POSIX gmtime_r: the epoch gives "1970-01-01T00:00:00".
  const std::time_t t = time.time_since_epoch().count();
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

Site::Site(http::Client& client, const std::string& address, const Credentials& credentials)
    : client_(client),
      address_(site_address(address, credentials.user)),
      user_name_(credentials.user),
      authorization_(basic_authorization(credentials.user, credentials.password)) {
  // The secrets are registered before any request or error message. Only the base64 part after
  // "Basic " is registered.
  secrets::register_secret(credentials.password);
  secrets::register_secret(authorization_.text.substr(std::string_view("Basic ").size()));
  // The normalised address is tested before find_api sends anything.
  if (!may_carry_password(address_)) {
    sign_in_failed(Kind::usage,
                   "an application password is sent only over https, or over plain http to "
                   "this machine");
  }
  // This order is required: check_password's get builds its address from root_, which find_api
  // sets.
  find_api();
  check_password();
}

void Site::sign_in_failed(Kind kind, const std::string& problem) const {
  fail(kind, "cannot sign in to " + address_ + " as " + quoted(user_name_) + ": " + problem);
}

http::Headers Site::api_headers() const {
  return {{"Authorization", authorization_.text}, {"Accept", "application/json"}};
}

http::Response Site::get(const std::string& route, const http::Fields& query) {
  // root_ must already be set by find_api; every call made through get sends the Basic header.
  return client_.get(route_address(root_, route, query), api_headers(),
                     http::Call{.credentialed = true});
}

void Site::find_api() {
  // Without the password: nothing is known yet of where the API is.
  const http::Headers accept = {{"Accept", "application/json"}};
  // The password goes only where it may, at the site's own origin (scheme, host and port).
  auto check_root = [this] {
    // Sign-in fails before any password is sent if the root is not a password-carrying address at
    // the same scheme, host and port as address_.
    if (!may_carry_password(root_) || http::origin_of(root_) != http::origin_of(address_)) {
      sign_in_failed(Kind::reply, "its REST API is announced elsewhere, at " + root_ +
                                      ", where the password is not sent");
    }
  };
  const std::string guess = address_ + "/wp-json/";
  http::Response reply = client_.get(guess, accept);
  std::optional<Index> index;
  // Only a 200 whose body reads as the index counts; any other reply falls back to the home page.
  if (reply.status == 200) index = read_index(reply.body);
  if (index) {
    root_ = announced_root(reply.headers, guess).value_or(guess);
    check_root();
  } else {
    const std::string home = address_ + "/";
    // The home page is fetched without the Accept header. Its Link headers are used whatever its
    // status.
    http::Response page = client_.get(home);
    std::optional<std::string> announced = announced_root(page.headers, home);
    if (!announced) {
      sign_in_failed(Kind::reply, "the site offers no WordPress REST API (" + guess +
                                      " is not its index, and its home page links to none)");
    }
    root_ = *announced;
    check_root();
    reply = client_.get(root_, accept);
    if (reply.status == 200) index = read_index(reply.body);
    if (!index) {
      sign_in_failed(Kind::reply, "the REST API its home page names, " + root_ + ", answers " +
                                      status_problem(reply) + ", not WordPress's index");
    }
  }
  // Both paths leave index set, or else sign_in_failed has already thrown.
  index_ = *index;
  // A missing wp/v2 namespace is the site's reply failing (Kind::reply). Passwords switched off
  // are a refusal (Kind::refused).
  if (!index_.has_wp_v2) {
    sign_in_failed(Kind::reply, "its REST API has no wp/v2 routes (posts, media, categories)");
  }
  if (!index_.application_passwords) {
    sign_in_failed(Kind::refused, "the site has application passwords switched off");
  }
}

void Site::check_password() {
  http::Response reply = get("wp/v2/users/me", {{"context", "edit"}});
  // 401 and 403 get their own message. Other statuses that are not success take their kind from
  // kind_of, and the body must then read as a user.
  if (reply.status == 401 || reply.status == 403) {
    sign_in_failed(Kind::refused,
                   "the site refused the application password (" + status_problem(reply) + ")");
  }
  if (!is_success(reply.status)) sign_in_failed(kind_of(reply), status_problem(reply));
  try {
    user_ = read_user(reply.body);
  } catch (const Error& e) {
    sign_in_failed(e.kind(), std::string(e.what()) + " (" + status_problem(reply) + ")");
  }
}

Medium Site::upload_medium(const std::filesystem::path& file, const std::string& name,
                           const std::string& content_type) {
  const std::string what = "uploading " + quoted(name) + " to " + address_;
  sys::File body;
  try {
    // A file that cannot be opened keeps its error kind, and the message names the upload.
    body = sys::open_for_upload(file);
  } catch (const Error& e) {
    fail(e.kind(), what + " failed: " + e.what());
  }
  http::Headers headers = api_headers();
  // An empty content_type falls back to application/octet-stream, the same fallback media_type
  // gives.
  headers.emplace_back("Content-Type",
                       content_type.empty() ? "application/octet-stream" : content_type);
  headers.emplace_back("Content-Disposition", content_disposition(name));
  // _fields trims the reply to what read_medium reads. The file is sent through body.get().
  http::Response reply = client_.post_raw(
      route_address(root_, "wp/v2/media", {{"_fields", "id,source_url,media_details"}}), body.get(),
      headers, http::Call{.credentialed = true, .at_most_once = true});
  if (!is_success(reply.status)) failed(what, reply);
  return read_reply(what, reply, read_medium);
}

void Site::attach_medium(long medium, long post) {
  // The ids are checked before the request. Only the reply's status matters, and its body is not
  // read.
  if (medium <= 0 || post <= 0)
    throw std::invalid_argument("an upload or a post id is not positive");
  const std::string what = "attaching the upload " + std::to_string(medium) + " to the post " +
                           std::to_string(post) + " on " + address_;
  const std::string body = json::dump(nlohmann::json{{"post", post}});
  http::Response reply = client_.post_json(
      route_address(root_, "wp/v2/media/" + std::to_string(medium), {{"_fields", "id,post"}}), body,
      api_headers(), http::Call{.credentialed = true});
  if (!is_success(reply.status)) failed(what, reply);
}

std::optional<Category> Site::find_category(const std::string& name) {
  if (name.empty()) throw std::invalid_argument("a category's name to look up is empty");
  const std::string what = "looking up the category " + quoted(name) + " on " + address_;
  for (int page = 1; page <= kMaxPages; ++page) {
    // Every page searches for search_term(name) instead of the full name, because the search
    // matches names as WordPress keeps them.
    http::Response reply = get("wp/v2/categories", {{"search", search_term(name)},
                                                    {"per_page", "100"},
                                                    {"page", std::to_string(page)},
                                                    {"_fields", "id,name"}});
    if (!is_success(reply.status)) failed(what, reply);
    for (const Category& category : read_reply(what, reply, read_categories)) {
      // The kept name "Food &amp; Drink" decodes to "Food & Drink" and matches "food & drink",
      // since ASCII case is ignored.
      if (text::equals_ignoring_ascii_case(decode_name(category.name), name)) return category;
    }
    const text::WholeNumber pages =
        text::read_whole_number(reply.header("X-WP-TotalPages").value_or("1"));
    if (pages.fault != text::NumberFault::none || page >= pages.value) break;
  }
  return std::nullopt;
}

Category Site::category(const std::string& name) {
  if (std::optional<Category> found = find_category(name)) return *found;
  const std::string what = "creating the category " + quoted(name) + " on " + address_;
  const std::string body = json::dump(nlohmann::json{{"name", name}});
  http::Response reply =
      client_.post_json(route_address(root_, "wp/v2/categories", {{"_fields", "id,name"}}), body,
                        api_headers(), http::Call{.credentialed = true, .at_most_once = true});
  // A category is created only after find_category has found none.
  if (is_success(reply.status)) return read_reply(what, reply, read_category);
  // WordPress found the name taken (compared as it compares names): that is the category.
  if (std::optional<ErrorReply> error = read_error(reply.body);
      error && error->code == "term_exists" && error->term_id) {
    // The returned name is the one asked for, not the name as WordPress keeps it.
    return Category{*error->term_id, name};
  }
  failed(what, reply);
}

std::optional<Post> Site::find_post(const std::string& slug) {
  check_slug(slug, true);
  const std::string what = "looking up the post " + quoted(slug) + " on " + address_;
  // status=any together with context=edit brings drafts, private and future posts into the answer
  // too.
  http::Response reply = get("wp/v2/posts", {{"slug", slug},
                                             {"status", "any"},
                                             {"context", "edit"},
                                             {"per_page", "100"},
                                             {"_fields", "id,link,status,slug,date_gmt"}});
  if (!is_success(reply.status)) failed(what, reply);
  for (const Post& post : read_reply(what, reply, read_posts)) {
    // Only an exact slug match counts, and the first one is returned. An empty list gives nothing.
    if (post.slug == slug) return post;
  }
  return std::nullopt;
}

Post Site::create_post(const NewPost& post) {
  // Only these three statuses are accepted, although read_post may report others.
  if (post.status != "publish" && post.status != "draft" && post.status != "private") {
    throw std::invalid_argument("a post's status is publish, draft or private, not " + post.status);
  }
  check_slug(post.slug, false);
  const std::string what =
      "creating the post " + quoted(post.slug.empty() ? post.title : post.slug) + " on " + address_;
  nlohmann::json fields = {
      {"title", post.title}, {"content", post.content}, {"status", post.status}};
  // The date is sent as UTC through gmt_text. Unset optional fields are left out of the body
  // altogether.
  if (post.date) fields["date_gmt"] = gmt_text(*post.date);
  if (!post.slug.empty()) fields["slug"] = post.slug;
  if (!post.categories.empty()) fields["categories"] = post.categories;
  if (post.featured_media) fields["featured_media"] = *post.featured_media;
  const std::string body = json::dump(fields);
  http::Response reply = client_.post_json(
      route_address(root_, "wp/v2/posts", {{"_fields", "id,link,status,slug,date_gmt"}}), body,
      api_headers(), http::Call{.credentialed = true, .at_most_once = true});
  if (!is_success(reply.status)) failed(what, reply);
  return read_reply(what, reply, read_post);
}

}  // namespace ferry::wordpress
