#pragma once
// The HTTP client every network call goes through: a thin layer over libcurl.
//
// Only http and https are ever requested, redirects included. Certificates are always
// verified. A request that stalls (no bytes for `stall_timeout`) or cannot connect within
// `connect_timeout` fails with an error naming the address; secrets in the address are
// redacted in every message. Replies may come gzip- or deflate-encoded and are decoded here; a
// compressed body that breaks off before the end of its stream fails like a broken connection.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferry::http {

// Ordered name/value pairs: header fields, form fields, query parameters.
using Headers = std::vector<std::pair<std::string, std::string>>;
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Options {
  std::optional<std::filesystem::path> ca_file;  // empty: the system's CA store
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{60};
};

// A request that could not be completed: no connection, TLS failure, time-out, broken reply.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Response {
  long status = 0;
  std::string body;          // the body's bytes, any content encoding undone
  std::string content_type;  // the raw Content-Type header value, empty when absent

  // The body decoded by the charset that Content-Type declares; UTF-8 when it declares none.
  // Invalid sequences become U+FFFD, so the result is always valid UTF-8.
  std::string text() const;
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

// `url` with the values of secret query parameters (access_token, client_secret, code,
// password and the like) replaced by "***".
std::string redact(std::string_view url);

// Counts kept per client, for the benchmarks and for tests that check connection reuse.
struct Stats {
  long requests = 0;
  long connections = 0;  // new connections opened (TLS handshakes on https)
};

// The client of one run. Connections are kept alive and reused across requests to the same
// host; each request is otherwise independent (no cookies, fresh options).
class Client {
 public:
  explicit Client(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Response get(const std::string& url, const Headers& headers = {});
  Response post_form(const std::string& url, const Fields& form, const Headers& headers = {});
  // POSTs to `url` + "?" + form_encode(query) a multipart body holding `part` alone.
  Response post_file(const std::string& url, const Fields& query, const FilePart& part,
                     const Headers& headers = {});
  // GETs `url` and writes the body to `sink` as it arrives; returns the status code.
  long get_to_file(const std::string& url, std::FILE* sink, const Headers& headers = {});

  const Options& options() const { return options_; }
  const Stats& stats() const { return stats_; }

 private:
  friend class Session;
  friend class Transfer;
  Options options_;
  Stats stats_;
  void* share_;  // CURLSH*: the connection, TLS session and DNS caches
};

// A cookie-keeping session: cookies that replies set are sent with later requests of the
// same session. The cookies die with the session.
class Session {
 public:
  explicit Session(Client& client);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Response get(const std::string& url, const Headers& headers = {});
  Response post_form(const std::string& url, const Fields& form, const Headers& headers = {});

 private:
  Client& client_;
  void* easy_;  // CURL*: holds the cookie store
};

}  // namespace ferry::http
