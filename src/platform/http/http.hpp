#pragma once
// The HTTP client every network call goes through: a thin layer over libcurl.
//
// Only http and https are ever requested, redirects included, and no redirect leads from https
// to http. Redirects are followed here, at most 10: a request that carries credentials follows
// them only within its own origin. Certificates are always verified. A request that stalls (no
// bytes for `stall_timeout`), drips (fewer than `min_rate_bytes` in a `min_rate_window`), grows
// past its size limit or cannot connect within `connect_timeout` fails with an error naming the
// address; secrets in the address, and every registered secret value, are masked in every
// message. Replies may come gzip- or deflate-encoded and are decoded here; a compressed body
// that breaks off before the end of its stream fails like a broken connection, and the decoded
// bytes count against the size limit.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/secrets/redaction.hpp"

namespace ferry::http {

namespace detail {
// Frees a libcurl share handle (CURLSH*) and an easy handle (CURL*); defined beside the code
// that makes them, so that libcurl's header stays out of this one.
struct CurlShareFree {
  void operator()(void* share) const;
};
struct CurlEasyFree {
  void operator()(void* easy) const;
};
class Transfer;
}  // namespace detail

// Ordered name/value pairs: header fields, form fields, query parameters.
using Headers = std::vector<std::pair<std::string, std::string>>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// How far a medium written to a file (get_to_file) or a file uploaded (post_file) has come.
struct Progress {
  bool upload = false;                   // the request's body going out, not a reply coming in
  std::uint64_t bytes = 0;               // so far, as on the wire
  std::optional<std::uint64_t> total;    // when the reply declares its length, or for an upload
  std::chrono::milliseconds elapsed{0};  // since the exchange began
  bool finished = false;                 // the exchange ended, well or not: the last call for it
};

// Told of a transfer's progress on libcurl's progress ticks (often, many times a second),
// then once with `finished`. Called from inside the transfer: it must not throw.
using ProgressSink = std::function<void(const Progress&)>;
// Given one line of the request trace (see Options::trace).
using TraceSink = std::function<void(const std::string& line)>;

struct Options {
  std::optional<std::filesystem::path> ca_file;  // empty: the system's CA store
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{60};
  // The most decoded bytes one reply may bring: a page or an API reply (get, post_form,
  // post_file and the session's calls), and a medium written to a file (get_to_file). A reply
  // that declares a larger Content-Length fails before its body is read.
  std::uint64_t max_reply_bytes = std::uint64_t{64} << 20;
  std::uint64_t max_media_bytes = std::uint64_t{4} << 30;
  // Once the first byte of a reply's body has come, fewer than `min_rate_bytes` in any
  // `min_rate_window` fails it as too slow; a window of 0 turns the check off.
  std::chrono::seconds min_rate_window{60};
  std::uint64_t min_rate_bytes = 1024;
  // When set, told of the progress of every medium written to a file and every file uploaded;
  // never of other requests (pages, API calls).
  ProgressSink progress;
  // When set, given a line for every exchange once it ended (a redirect followed makes one
  // more) and a line for every redirect followed; addresses are redacted, no body is quoted.
  // For example (one line each):
  //   GET https://host/a?access_token=*** -> 302, sent 0 B, received 25 B, 12 ms, new connection
  //   redirect 302, followed as GET, to https://host/b
  // Bytes are the bodies' bytes on the wire (compressed as they came); a failed exchange says
  // "failed (why)" in place of the status; the connection is new, reused, or none was made.
  TraceSink trace;
};

// What the client must know of a request besides its address, headers and body.
struct Call {
  // The request carries a secret: an access token, a client secret, an authorization code, a
  // password. It follows redirects only within its own origin (scheme, host and port); a
  // redirect elsewhere fails. A request whose address or form holds a secret-named parameter
  // with a value, or a registered secret, one that sends a Cookie header, and every request of
  // a Session, count as credentialed whatever this says.
  bool credentialed = false;
  // The request may change something on the server (a post, a sign-in): it is sent at most once.
  // It goes out on a new connection, never a reused one, so that libcurl cannot resend it on its
  // own when a kept-alive connection turns out to be dead; a reply that never comes is a
  // failure. Costs one connection (a TLS handshake) per request.
  bool at_most_once = false;
  // Redirects are followed (see above). When false, a redirect reply (301, 302, 303, 307, 308
  // with a Location) is returned as it came, its target in Response::location, its body
  // dropped: the caller decides where to go.
  bool follow_redirects = true;
};

// A request that could not be completed: no connection, TLS failure, time-out, broken reply
// (kind network); or one whose reply could not be written where it was to go (kind local_file).
struct Error : ferry::Error {
  explicit Error(const std::string& message, Kind kind = Kind::network)
      : ferry::Error(kind, message) {}
};

struct Response {
  long status = 0;
  std::string body;          // the body's bytes, any content encoding undone
  std::string content_type;  // the raw Content-Type header value, empty when absent
  // A redirect not followed (Call::follow_redirects false): its target, resolved against the
  // request's address; empty otherwise.
  std::string location;

  // The body decoded by the charset that Content-Type declares; UTF-8 when it declares none.
  // Invalid sequences become U+FFFD, so the result is always valid UTF-8.
  std::string text() const;
  // The same, taking the body over (it is left empty): a UTF-8 page is not copied.
  std::string take_text();
};

// One file sent as the single part of a multipart/form-data body.
struct FilePart {
  std::string part_name;  // the form field name
  std::string file_name;  // the name the server is told
  std::FILE* file;        // open for reading; read from its current position, not closed
};

// application/x-www-form-urlencoded, UTF-8: "a=1&b=x+y", in the given order.
std::string form_encode(const Fields& fields);

// `url` as it goes on the wire: characters that may not stand in an address (blanks,
// controls, non-ASCII bytes, quotes, angle brackets and the like, and a "%" that begins no
// escape) percent-encoded; everything else, escapes included, unchanged.
std::string requote(std::string_view url);

// Counts kept per client, for the benchmarks and for tests that check connection reuse.
struct Stats {
  long requests = 0;     // exchanges: a redirect followed counts as one more
  long connections = 0;  // new connections opened (TLS handshakes on https)
};

// The client of one run. Connections are kept alive and reused across requests to the same
// host, except by requests sent at most once; each request is otherwise independent (no
// cookies, fresh options).
class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Response get(const std::string& url, const Headers& headers = {}, Call call = {});
  Response post_form(const std::string& url, const Fields& form, const Headers& headers = {},
                     Call call = {});
  // POSTs to `url` + "?" + form_encode(query) a multipart body holding `part` alone.
  Response post_file(const std::string& url, const Fields& query, const FilePart& part,
                     const Headers& headers = {}, Call call = {});
  // POSTs `json` as the body, as it is, with "Content-Type: application/json" before `headers`
  // and no "Expect: 100-continue". A body that holds a registered secret makes the request
  // credentialed. The text is lent to libcurl, not copied.
  Response post_json(const std::string& url, std::string_view json, const Headers& headers = {},
                     Call call = {});
  // GETs a medium at `url` and writes the body to `sink` as it arrives (up to
  // `max_media_bytes`); returns the status code.
  long get_to_file(const std::string& url, std::FILE* sink, const Headers& headers = {});

  const Options& options() const { return options_; }
  const Stats& stats() const { return stats_; }

 private:
  friend class Session;
  friend class detail::Transfer;
  Options options_;
  Stats stats_;
  // CURLSH*: the connection, TLS session and DNS caches
  std::unique_ptr<void, detail::CurlShareFree> share_;
};

// A cookie-keeping session: cookies that replies set are sent with later requests of the
// same session. The cookies die with the session. Every request of a session is credentialed.
class Session {
 public:
  explicit Session(Client& client);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Response get(const std::string& url, const Headers& headers = {}, Call call = {});
  Response post_form(const std::string& url, const Fields& form, const Headers& headers = {},
                     Call call = {});

 private:
  Client& client_;
  std::unique_ptr<void, detail::CurlEasyFree> easy_;  // CURL*: holds the cookie store
};

}  // namespace ferry::http
