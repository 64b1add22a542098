// Setting up one request and following its redirects. What libcurl calls back while a reply
// arrives is in http_reply.cpp.

#include "platform/http/detail/transfer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/error.hpp"
#include "platform/secrets/names.hpp"
#include "platform/sys/owned.hpp"
#include "platform/text/text.hpp"

namespace ferry::http::detail {
namespace {

constexpr int kMaxRedirects = 10;

size_t read_file_part(char* buffer, size_t size, size_t count, void* file) {
  size_t n = std::fread(buffer, size, count, static_cast<std::FILE*>(file));
  if (n == 0 && std::ferror(static_cast<std::FILE*>(file))) return CURL_READFUNC_ABORT;
  return n;
}

int seek_file_part(void* file, curl_off_t offset, int origin) {
  return fseeko(static_cast<std::FILE*>(file), static_cast<off_t>(offset), origin) == 0
             ? CURL_SEEKFUNC_OK
             : CURL_SEEKFUNC_FAIL;
}

}  // namespace

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Transfer::Transfer(Client& client, CURL* easy, Call call, bool session, bool medium)
    : client_(client),
      easy_(easy),
      call_(call),
      credentialed_(call.credentialed || session),
      medium_(medium),
      limit_(medium ? client.options_.max_media_bytes : client.options_.max_reply_bytes) {
  set_common_options();
}

void Transfer::set_common_options() {
  const Options& options = client_.options_;
  set(CURLOPT_SHARE, client_.share_.get());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed by perform(), which checks each target first.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // The body arrives as sent and is decoded here, so that a compressed stream cut off short
  // is a failure rather than a shorter body.
  set(CURLOPT_ACCEPT_ENCODING, kAcceptedEncodings);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_ERRORBUFFER, error_);
  set(CURLOPT_USERAGENT, "ferry/" FERRY_VERSION);
  set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  if (options.stall_timeout.count() > 0 || options.min_rate_window.count() > 0 ||
      options.progress) {
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set(CURLOPT_XFERINFODATA, this);
  } else {
    set(CURLOPT_NOPROGRESS, 1L);
  }
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) set(CURLOPT_CAINFO, options.ca_file->c_str());
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, this);
}

Transfer::~Transfer() { explicit_bzero(error_, sizeof error_); }

void Transfer::headers(const Headers& headers, bool no_expect) {
  for (const auto& [name, value] : headers) {
    // Cookies are a session's credentials, whoever set them.
    if (text::equals_ignoring_ascii_case(name, "cookie")) credentialed_ = true;
    append_header(name + ": " + value);
  }
  if (no_expect) append_header("Expect:");
  set(CURLOPT_HTTPHEADER, header_list_.get());
}

void Transfer::form_body(const Fields& form) {
  // A secret-named field with a value, or a registered secret anywhere in a value (the values,
  // a post's body among them, are searched only when no field is secret by its name).
  for (const auto& [name, value] : form) {
    if (!value.empty() && secrets::is_secret_name(name)) credentialed_ = true;
  }
  for (const auto& [name, value] : form) {
    if (credentialed_) break;
    if (!value.empty() && secrets::holds_registered_secret(value)) credentialed_ = true;
  }
  form_body_.text = form_encode(form);  // lent to libcurl, not copied: a post may be megabytes
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_body_.text.size()));
  set(CURLOPT_POSTFIELDS, form_body_.text.c_str());
}

void Transfer::text_body(std::string_view text) {
  if (!credentialed_ && secrets::holds_registered_secret(text)) credentialed_ = true;
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  set(CURLOPT_POSTFIELDS, text.data());
}

void Transfer::file_body(const FilePart& part) {
  struct stat info {};
  if (fstat(fileno(part.file), &info) != 0) {
    throw Error("cannot read the file '" + part.file_name + "': " + std::strerror(errno),
                Kind::local_file);
  }
  off_t position = ftello(part.file);
  curl_off_t size = info.st_size - std::max<off_t>(position, 0);
  mime_.reset(curl_mime_init(easy_));
  curl_mimepart* field = curl_mime_addpart(mime_.get());
  curl_mime_name(field, part.part_name.c_str());
  curl_mime_filename(field, part.file_name.c_str());
  curl_mime_type(field, "application/octet-stream");
  curl_mime_data_cb(field, size, &read_file_part, &seek_file_part, nullptr, part.file);
  set(CURLOPT_MIMEPOST, mime_.get());
}

Response Transfer::perform(std::string_view method, const std::string& url) {
  what_ = std::string(method) + " " + secrets::redact(url) + " failed: ";
  method_ = method;
  if (!http::names_scheme(url)) throw Error(what_ + "not an absolute address (it names no scheme)");
  // A medium's address is the page's: a secret-named parameter in it (a signed address, say)
  // is not ours, and only a registered secret makes it credentialed.
  if (medium_ ? secrets::holds_registered_secret(url) : secrets::redact(url) != url)
    credentialed_ = true;
  const http::Origin home = http::origin_of(url);
  // The address of the exchange under way; a redirect's may hold a secret too.
  sys::WipedText address(url);
  for (int redirects = 0;; ++redirects) {
    long status = exchange(address.text, redirects);
    if (!is_followed_redirect(status) || !location_seen_) return finish_reply(status);
    if (!call_.follow_redirects) return unfollowed_redirect(status);
    std::string target = redirect_target(status);
    check_redirect(home, target);
    if (redirects == kMaxRedirects) {
      throw Error(what_ + "too many redirects (more than " + std::to_string(kMaxRedirects) + ")");
    }
    if (status != 307 && status != 308) {
      plain_get();
      method_ = "GET";
    }
    trace_redirect(status, target);
    sys::wipe(address.text);
    address.text = std::move(target);
  }
}

long Transfer::exchange(const std::string& address, int redirects) {
  start_exchange();
  CURLcode rc;
  {
    sys::WipedText wire(requote(address));
    set(CURLOPT_URL, wire.text.c_str());
    set(CURLOPT_FRESH_CONNECT, call_.at_most_once ? 1L : 0L);
    rc = curl_easy_perform(easy_);
  }
  ++client_.stats_.requests;
  long connects = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
    client_.stats_.connections += connects;
  }
  end_progress();
  trace_exchange(address, rc, connects);
  if (rc != CURLE_OK) {
    // The address that failed, when it is not the caller's, comes last: nothing follows it
    // that a later redaction of the message could take for part of a value.
    // A reply that could not be written to its file is the file's failure, not the network's.
    throw Error(describe_failure(rc) + (redirects > 0 ? "; the request had been redirected to " +
                                                            secrets::redact(address)
                                                      : std::string()),
                rc == CURLE_WRITE_ERROR && write_errno_ != 0 ? Kind::local_file : Kind::network);
  }
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

Response Transfer::finish_reply(long status) {
  if (decoder_) {
    try {
      decoder_->finish();
    } catch (const DecodeError& e) {
      throw Error(what_ + e.what(), e.kind());
    }
  }
  Response response;
  response.status = status;
  const char* type = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
    response.content_type = type;
  }
  response.body = std::move(body_);
  return response;
}

Response Transfer::unfollowed_redirect(long status) {
  Response response = finish_reply(status);
  const char* target = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) {
    response.location = requote(target);
  }
  return response;
}

void Transfer::append_header(const std::string& line) {
  curl_slist* list = curl_slist_append(header_list_.get(), line.c_str());
  if (list == nullptr) throw Error("cannot set up the HTTP request: out of memory");
  (void)header_list_.release();
  header_list_.reset(list);
}

void Transfer::start_exchange() {
  body_.clear();
  delivered_ = 0;
  discarded_ = 0;
  start_reply();
  error_[0] = '\0';
  write_errno_ = 0;
  decode_error_.clear();
  too_large_ = false;
  stalled_ = false;
  too_slow_ = false;
  seen_down_ = seen_up_ = 0;
  last_activity_ = std::chrono::steady_clock::now();
  rate_started_ = false;
  exchange_start_ = std::chrono::steady_clock::now();
  progress_reported_ = false;
}

void Transfer::start_reply() {
  status_ = 0;
  location_seen_ = false;
  location_.clear();
  content_length_ = -1;
  content_encoding_.clear();
  decoder_.reset();
  decoder_decided_ = false;
}

std::string Transfer::redirect_target(long status) const {
  const char* target = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr ||
      *target == '\0') {
    throw Error(secrets::redact(what_ + "the reply redirects (status " + std::to_string(status) +
                                ") to an address that cannot be read: '" + requote(location_) +
                                "'"));
  }
  return requote(target);
}

void Transfer::check_redirect(const http::Origin& home, const std::string& target) const {
  http::Origin there = http::origin_of(target);
  std::string shown = secrets::redact(target);
  if (there.scheme != "http" && there.scheme != "https") {
    throw Error(secrets::redact(what_ + "the reply redirects to " + shown + " whose scheme \"" +
                                there.scheme + "\" is not followed (only http and https are)"));
  }
  if (home.scheme == "https" && there.scheme == "http") {
    throw Error(secrets::redact(what_ + "the reply redirects to " + shown +
                                " over plain http, which is never followed from https"));
  }
  if (credentialed_ && !(there == home)) {
    throw Error(
        secrets::redact(what_ + "the reply redirects to " + shown +
                        " in another origin, and a request that carries credentials follows "
                        "redirects only within its own"));
  }
}

}  // namespace ferry::http::detail
