// The client and the cookie-keeping session: each request is one Transfer on an easy handle,
// a new one for the client's requests, the session's own for the session's.

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/error.hpp"
#include "platform/http/charset.hpp"
#include "platform/http/detail/transfer.hpp"
#include "platform/sys/owned.hpp"

namespace ferry::http {
namespace detail {
namespace {

// The function-local static runs curl_global_init once, on first use, and curl_global_cleanup at
// static destruction. new_easy and new_share both call this before creating a handle.
void ensure_curl_initialised() {
  struct Init {
    Init() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~Init() { curl_global_cleanup(); }
    Init(const Init&) = delete;
    Init& operator=(const Init&) = delete;
  };
  static Init init;
}

}  // namespace

void CurlShareFree::operator()(void* share) const { curl_share_cleanup(share); }
void CurlEasyFree::operator()(void* easy) const { curl_easy_cleanup(easy); }

Easy new_easy() {
  ensure_curl_initialised();
  Easy easy(curl_easy_init());
  if (!easy) throw Error("cannot start an HTTP request (libcurl failed to initialise)");
  return easy;
}

Share new_share() {
  ensure_curl_initialised();
  Share share(curl_share_init());
  if (!share) throw Error("cannot start the HTTP client (libcurl failed to initialise)");
  // The shared connection, TLS session and DNS caches are what let a Client reuse connections even
  // though each of its requests uses a new easy handle.
  curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  return share;
}

}  // namespace detail

using detail::Transfer;

std::string Response::text() const { return decode_to_utf8(body, charset_of(content_type)); }

// Moves the body out, leaving it empty; a body that is already valid UTF-8 is returned without a
// copy.
std::string Response::take_text() {
  std::string charset = charset_of(content_type);
  return decode_owned_to_utf8(std::exchange(body, {}), charset);
}

Client::Client(Options options) : options_(std::move(options)), share_(detail::new_share()) {}

Client::~Client() = default;

// The easy handle lives only for this call, so cookies never carry over; only the share persists.
Response Client::get(const std::string& url, const Headers& headers, Call call) {
  detail::Easy easy = detail::new_easy();
  Transfer transfer(*this, easy.get(), call);
  transfer.headers(headers);
  transfer.plain_get();
  return transfer.perform("GET", url);
}

Response Client::post_form(const std::string& url, const Fields& form, const Headers& headers,
                           Call call) {
  detail::Easy easy = detail::new_easy();
  Transfer transfer(*this, easy.get(), call);
  transfer.headers(headers);
  transfer.form_body(form);
  return transfer.perform("POST", url);
}

Response Client::post_file(const std::string& url, const Fields& query, const FilePart& part,
                           const Headers& headers, Call call) {
  detail::Easy easy = detail::new_easy();
  Transfer transfer(*this, easy.get(), call);
  // Sending an empty "Expect:" header stops libcurl from asking for 100 Continue before sending
  // the file.
  transfer.headers(headers, /*no_expect=*/true);
  transfer.file_body(part);
  // The address holds the query's access token: wiped once sent.
  const sys::WipedText address(query.empty() ? url : url + "?" + form_encode(query));
  return transfer.perform("POST", address.text);
}

Response Client::post_json(const std::string& url, std::string_view json, const Headers& headers,
                           Call call) {
  detail::Easy easy = detail::new_easy();
  Transfer transfer(*this, easy.get(), call);
  // Content-Type comes first, and the caller's headers follow it.
  Headers all = {{"Content-Type", "application/json"}};
  all.insert(all.end(), headers.begin(), headers.end());
  transfer.headers(all, /*no_expect=*/true);
  transfer.text_body(json);
  return transfer.perform("POST", url);
}

long Client::get_to_file(const std::string& url, std::FILE* sink, const Headers& headers) {
  detail::Easy easy = detail::new_easy();
  // medium=true applies max_media_bytes as the limit and makes only a registered secret in the
  // address mark the request as credentialed.
  Transfer transfer(*this, easy.get(), Call{}, /*session=*/false, /*medium=*/true);
  transfer.headers(headers);
  transfer.into_file(sink);
  Response response = transfer.perform("GET", url);
  // Flushed after the transfer so that buffered bytes reach the file. A failure here is reported
  // as a local_file error carrying errno's text, with the address redacted.
  if (std::fflush(sink) != 0) {
    throw Error("GET " + secrets::redact(url) +
                    " failed: cannot write the reply to the file: " + std::strerror(errno),
                Kind::local_file);
  }
  return response.status;
}

Session::Session(Client& client) : client_(client), easy_(detail::new_easy()) {
  // Starts the cookie engine with an empty store.
  if (curl_easy_setopt(easy_.get(), CURLOPT_COOKIEFILE, "") != CURLE_OK) {
    throw Error("cannot start the HTTP session's cookie store");
  }
}

Session::~Session() = default;

Response Session::get(const std::string& url, const Headers& headers, Call call) {
  // session=true marks each request as credentialed, so its redirects are followed only within the
  // same origin.
  Transfer transfer(client_, easy_.get(), call, /*session=*/true);
  transfer.headers(headers);
  transfer.plain_get();
  return transfer.perform("GET", url);
}

Response Session::post_form(const std::string& url, const Fields& form, const Headers& headers,
                            Call call) {
  Transfer transfer(client_, easy_.get(), call, /*session=*/true);
  transfer.headers(headers);
  transfer.form_body(form);
  return transfer.perform("POST", url);
}

}  // namespace ferry::http
