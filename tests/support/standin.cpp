/*
 * A real HTTPS server on loopback that serves one self-signed certificate and key, made lazily
 * once per process and shared by every StandIn, while a background thread runs httplib's accept
 * loop. GET, POST, PUT and DELETE on any path all reach dispatch, which records the request under
 * mutex_ and then picks the handler registered for "METHOD path", else the fallback, else a 404.
 * The misbehaviour helpers each register a canned handler through on(). gzip_bomb and decode_form
 * are free functions that tests call directly.
 */
#include "support/standin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace ferry::testing {
namespace {

// cert and key are never freed: they live as long as the process, which the server and
// spki_sha256_base64 rely on.
struct Credentials {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::filesystem::path pem;
};

// The cert is passed as both issuer and subject so that "hash" for the subject key identifier can
// be computed from its own public key; the extension is added as a copy, so ext is freed here.
void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("cannot make the test certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed certificate for 127.0.0.1 and localhost, made once per test process.
const Credentials& credentials() {
  // A function-local static is built exactly once, even across threads; if the lambda throws, it
  // stays unbuilt and the next call tries again.
  static const Credentials made = [] {
    Credentials c;
    c.key = EVP_EC_gen("P-256");
    c.cert = X509_new();
    // Version numbers count from zero, so 2 makes an X.509 v3 certificate, which the extensions
    // below need.
    X509_set_version(c.cert, 2);
    // The serial is the pid, so certificates made by different test processes differ.
    ASN1_INTEGER_set(X509_get_serialNumber(c.cert), static_cast<long>(getpid()));
    // Valid from an hour ago to a week ahead, which tolerates a little clock skew.
    X509_gmtime_adj(X509_getm_notBefore(c.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.cert), 7L * 24 * 3600);
    X509_set_pubkey(c.cert, c.key);
    X509_NAME* name = X509_get_subject_name(c.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("ferry test stand-in"), -1,
                               -1, 0);
    // Issuer equal to subject makes it self-signed; CA:TRUE lets the client take this same
    // certificate as its trust anchor.
    X509_set_issuer_name(c.cert, name);
    add_extension(c.cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(c.cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(c.cert, NID_subject_key_identifier, "hash");
    if (X509_sign(c.cert, c.key, EVP_sha256()) == 0) {
      throw std::runtime_error("cannot sign the test certificate");
    }
    // The pid in the file name keeps test processes that run in parallel from overwriting each
    // other's file.
    c.pem = std::filesystem::temp_directory_path() /
            ("ferry-test-ca-" + std::to_string(getpid()) + ".pem");
    std::FILE* out = std::fopen(c.pem.c_str(), "w");
    if (out == nullptr) throw std::runtime_error("cannot write the test certificate");
    PEM_write_X509(out, c.cert);
    std::fclose(out);
    // std::atexit takes only a captureless lambda, so the path is copied into a static buffer that
    // the lambda can name.
    static char pem_path[4096];
    std::snprintf(pem_path, sizeof pem_path, "%s", c.pem.c_str());
    std::atexit([] { ::unlink(pem_path); });
    return c;
  }();
  return made;
}

// Returns -1 for anything that is not a hex digit, which form_decode treats as "not an escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" becomes a space and "%2B" becomes "+"; a "%" not followed by two hex digits is kept
// literally, so "100%" and "%zz" come back unchanged.
std::string form_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string Recorded::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// Empty text gives no pairs. A piece without "=" gets an empty value. A trailing "&" adds a last
// ("", "") pair: for "a=1&", start reaches 4 == size, the empty piece is decoded, and start
// becomes 5, which ends the loop.
Pairs decode_form(const std::string& text) {
  Pairs pairs;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(start, end - start);
    size_t eq = piece.find('=');
    if (eq == std::string::npos) {
      pairs.emplace_back(form_decode(piece), "");
    } else {
      pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

StandIn::StandIn() {
  const Credentials& c = credentials();
  // Every StandIn serves the same certificate and key pointers from credentials().
  server_ = std::make_unique<httplib::SSLServer>(c.cert, c.key);
  if (!server_->is_valid()) throw std::runtime_error("the test HTTPS server cannot start");
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  // The ".*" patterns send every path to dispatch, so exact path matching is done by handlers_,
  // not by httplib's routing.
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Delete(".*", handle);
  // Replies are written as headers and body apart; without this each reply waits out the
  // client's delayed ACK (some 40 ms). Set before binding: accepted sockets inherit it.
  server_->set_tcp_nodelay(true);
  // An ephemeral port, bound on loopback only; origin() and drop_connection read it from port_.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test HTTPS server cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing before the accept loop runs, so a stand-in that stops at once would
  // otherwise wait for ever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() ends listen_after_bind on the server thread, and only then can the join return.
StandIn::~StandIn() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string StandIn::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

const std::filesystem::path& StandIn::ca_file() { return credentials().pem; }

// i2d_PUBKEY allocates der holding the DER of the SubjectPublicKeyInfo. A 32-byte SHA-256 encodes
// to 44 base64 characters without a newline; the returned length excludes the NUL that
// EVP_EncodeBlock appends.
std::string StandIn::spki_sha256_base64() {
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(credentials().key, &der);
  if (size <= 0) throw std::runtime_error("cannot encode the test key");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(der, static_cast<size_t>(size), digest, &digest_size, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  unsigned char text[2 * EVP_MAX_MD_SIZE];
  const int length = EVP_EncodeBlock(text, digest, static_cast<int>(digest_size));
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

// A key that is already registered is replaced in place, so each "METHOD path" key appears at most
// once in handlers_.
void StandIn::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  std::string key = method + " " + path;
  for (auto& [k, h] : handlers_) {
    if (k == key) {
      h = std::move(handler);
      return;
    }
  }
  handlers_.emplace_back(key, std::move(handler));
}

void StandIn::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::vector<Recorded> StandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Filters a copy taken under the lock, so moving out of that copy leaves the recorded list
// untouched.
std::vector<Recorded> StandIn::requests_to(const std::string& path) const {
  std::vector<Recorded> matching;
  for (Recorded& r : requests()) {
    if (r.path == path) matching.push_back(std::move(r));
  }
  return matching;
}

void StandIn::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// The request is recorded before any handler runs, so a handler that drops the connection or never
// answers still leaves its request visible to requests().
void StandIn::dispatch(const httplib::Request& request, httplib::Response& response) {
  Recorded r;
  r.method = request.method;
  r.target = request.target;
  r.path = request.path;
  r.headers = request.headers;
  r.body = request.body;
  std::string type = request.get_header_value("Content-Type");
  // rfind at position 0 is a prefix test, so a type such as "application/x-www-form-urlencoded;
  // charset=UTF-8" is decoded too.
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0) r.form = decode_form(request.body);
  for (const auto& [name, file] : request.files) {
    r.parts.push_back({file.name, file.filename, file.content_type, file.content});
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
    std::string key = request.method + " " + request.path;
    for (const auto& [k, h] : handlers_) {
      if (k == key) handler = h;
    }
    // The handler is copied out so that it runs outside the lock, and a handler can itself call
    // on(), requests() or clear() without deadlocking.
    if (!handler) handler = fallback_;
  }
  if (handler) {
    handler(request, response);
  } else {
    response.status = 404;
    response.set_content("no stand-in handler for " + request.path, "text/plain");
  }
}

// windowBits 15 + 16 asks zlib for a gzip wrapper rather than zlib's own. The same 1 MiB of zeros
// is fed again and again: for 2.5 MiB the pieces are 1 MiB, 1 MiB and then 0.5 MiB with Z_FINISH.
// A decoded_size of 0 finishes on the first pass and yields an empty gzip stream.
std::string gzip_bomb(std::uint64_t decoded_size) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  static const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  std::uint64_t left = decoded_size;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    std::uint64_t piece = std::min<std::uint64_t>(left, zeros.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(piece);
    left -= piece;
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // Output is drained for as long as deflate fills the whole 64 KiB buffer, because a full
    // buffer means more may be pending.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// Descriptors that are not IPv4 sockets fail getsockname or getpeername, or have another family,
// and are skipped. If no descriptor matches, it throws rather than letting the reply go out.
void StandIn::drop_connection(const httplib::Request& request) const {
  // The server's end of the connection: local port ours, peer port the request's.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET) {
      continue;
    }
    if (ntohs(local.sin_port) == port_ && ntohs(peer.sin_port) == request.remote_port) {
      // The descriptor stays httplib's: its reply then goes nowhere, and it closes it itself.
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
  throw std::runtime_error("the stand-in cannot find the connection to drop");
}

void StandIn::drop(const std::string& method, const std::string& path) {
  on(method, path, [this](const httplib::Request& request, httplib::Response& response) {
    drop_connection(request);
    // The 500 never reaches the client, since the socket is already shut down in both directions.
    response.status = 500;
  });
}

void StandIn::redirect(const std::string& method, const std::string& path, int status,
                       const std::string& target) {
  on(method, path, [status, target](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", target);
    response.set_content("moved", "text/plain");
  });
}

// The body sits in a shared_ptr so that the handler and every copy of the provider share it. Each
// call sleeps, then writes the single byte at offset; it stops when the sink is no longer
// writable.
void StandIn::drip(const std::string& path, std::string body, std::chrono::milliseconds every) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  on("GET", path, [shared, every](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(shared->size(), "text/plain",
                                  [shared, every](size_t offset, size_t, httplib::DataSink& sink) {
                                    std::this_thread::sleep_for(every);
                                    return sink.is_writable() &&
                                           sink.write(shared->data() + offset, 1);
                                  });
  });
}

// sent counts only the bytes that sink.write accepted. A size of 100000 is written as 65536 and
// then 34464, and the next call sees offset >= size and ends the stream with done().
std::shared_ptr<std::atomic<std::uint64_t>> StandIn::stream(const std::string& path,
                                                            std::uint64_t size,
                                                            bool declare_length) {
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  on("GET", path, [sent, size, declare_length](const httplib::Request&, httplib::Response& res) {
    // One static 64 KiB block of "x" is shared by every stream handler, and it is only ever read.
    static const std::string block(1 << 16, 'x');
    auto provide = [sent, size](size_t offset, httplib::DataSink& sink) {
      if (offset >= size) {
        sink.done();
        return true;
      }
      size_t n = static_cast<size_t>(std::min<std::uint64_t>(block.size(), size - offset));
      if (!sink.write(block.data(), n)) return false;
      *sent += n;
      return true;
    };
    if (declare_length) {
      res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                               [provide](size_t offset, size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    } else {
      res.set_chunked_content_provider(
          "application/octet-stream",
          [provide](size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
    }
  });
  return sent;
}

}  // namespace ferry::testing
