#pragma once
// A real HTTPS server on 127.0.0.1 standing in for the blog service, the community site and
// media hosts. It records exactly what it received.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ferry::testing {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Part {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

// One request as the server saw it.
struct Recorded {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string path;    // decoded path, without the query
  httplib::Headers headers;
  std::string body;
  Pairs form;               // the urlencoded body's fields, in order, decoded
  std::vector<Part> parts;  // the multipart body's parts

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const;
};

// Splits an urlencoded text ("a=1&b=x+y") into its decoded pairs, in order.
Pairs decode_form(const std::string& text);

// A gzip stream that unpacks to `decoded_size` zero bytes (400 MB make some 390 KB).
std::string gzip_bomb(std::uint64_t decoded_size);

class StandIn {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  StandIn();
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // "https://127.0.0.1:PORT"
  std::string origin() const;
  int port() const { return port_; }

  // The PEM file of the certificate every stand-in serves; hand it to the client as its CA.
  static const std::filesystem::path& ca_file();
  // The base64 of the SHA-256 of that certificate's public key (its SubjectPublicKeyInfo), as
  // Chromium's --ignore-certificate-errors-spki-list takes it.
  static std::string spki_sha256_base64();

  // Serves `path` (exact, without the query) for `method` with `handler`; later calls replace.
  void on(const std::string& method, const std::string& path, Handler handler);
  // Serves every path not otherwise handled.
  void fallback(Handler handler);

  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests_to(const std::string& path) const;
  void clear();

  httplib::SSLServer& server() { return *server_; }

  // Misbehaviours, for the HTTP layer's faults.

  // Closes the connection that `request` came on without a reply (no byte of one is sent).
  // Call it from a handler: the request has been read in full and recorded.
  void drop_connection(const httplib::Request& request) const;
  // Serves `method` `path` by reading the request and dropping the connection.
  void drop(const std::string& method, const std::string& path);
  // Answers `method` `path` with `status` (301, 302, 303, 307, 308) and a Location of `target`.
  void redirect(const std::string& method, const std::string& path, int status,
                const std::string& target);
  // Serves GET `path` with `body` (its Content-Length declared), one byte every `every`.
  void drip(const std::string& path, std::string body, std::chrono::milliseconds every);
  // Serves GET `path` with `size` bytes of "x" made as they are sent, with a Content-Length
  // when `declare_length`, chunked otherwise. The counter it returns holds the bytes the
  // connection took.
  std::shared_ptr<std::atomic<std::uint64_t>> stream(const std::string& path, std::uint64_t size,
                                                     bool declare_length);

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);

  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Handler>> handlers_;  // "METHOD path" -> handler
  Handler fallback_;
  std::vector<Recorded> requests_;
};

}  // namespace ferry::testing
