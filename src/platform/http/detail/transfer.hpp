#pragma once
// Internal to the HTTP client (http_*.cpp): libcurl's handles as owners, and Transfer, one
// request on one easy handle with the redirects it follows.

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/detail/content_decoding.hpp"
#include "platform/http/http.hpp"
#include "platform/http/url.hpp"
#include "platform/sys/owned.hpp"

namespace ferry::http::detail {

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeFree>;

using Easy = std::unique_ptr<void, CurlEasyFree>;
using Share = std::unique_ptr<void, CurlShareFree>;

// libcurl set up for the process (once), then a new easy handle; fails with an Error.
Easy new_easy();
// libcurl set up for the process (once), then a new share handle; fails with an Error.
Share new_share();

bool is_followed_redirect(long status);

// One request on one easy handle, with the redirects it follows. It lends libcurl pointers into
// itself (the error buffer, the write target), so it never moves.
class Transfer {
 public:
  // Sets every option a request depends on, so that a session's handle, used for one request
  // after another, carries nothing over but its cookies and connections. A session's requests
  // are credentialed; a medium's body may grow to the media limit.
  Transfer(Client& client, CURL* easy, Call call, bool session = false, bool medium = false);
  ~Transfer();  // wipes the error buffer, which may quote an address
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void headers(const Headers& headers, bool no_expect = false);
  void plain_get() { set(CURLOPT_HTTPGET, 1L); }
  void form_body(const Fields& form);
  // `text` as the body, lent to libcurl: it must outlive perform().
  void text_body(std::string_view text);
  void file_body(const FilePart& part);
  void into_file(std::FILE* file) { file_ = file; }

  // Sends the request and follows its redirects: 301, 302 and 303 turn a POST into a GET
  // without a body, 307 and 308 keep the method and the body. Every failure names `method` and
  // `url`, the request as the caller made it.
  Response perform(std::string_view method, const std::string& url);

 private:
  template <typename T>
  void set(CURLoption option, T value) {
    CURLcode rc = curl_easy_setopt(easy_, option, value);
    if (rc != CURLE_OK) {
      throw Error(std::string("cannot set up the HTTP request: ") + curl_easy_strerror(rc));
    }
  }
  void set_common_options();
  void append_header(const std::string& line);

  // Sends one exchange to `address` (the `redirects`-th redirect, 0 for the request itself);
  // returns its status.
  long exchange(const std::string& address, int redirects);
  // The reply of the last exchange, its body decoded to the end.
  Response finish_reply(long status);
  // The reply of a redirect the caller follows itself: its target, no body.
  Response unfollowed_redirect(long status);
  // Forgets what the previous exchange of a redirected request left.
  void start_exchange();
  // A status line begins the headers of a new reply (after a 100 Continue, say).
  void start_reply();
  // The reply is a redirect that perform() follows or refuses: its body is not the caller's.
  bool redirecting() const { return is_followed_redirect(status_) && location_seen_; }
  std::string redirect_target(long status) const;
  // Refuses a redirect to a scheme other than http and https, from https to http, and, for a
  // request that carries credentials, to another origin.
  void check_redirect(const http::Origin& home, const std::string& target) const;

  // What libcurl calls while a reply comes in (http_reply.cpp).
  bool deliver(std::string_view bytes);
  static size_t on_write(char* data, size_t size, size_t count, void* self_ptr);
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr);
  void note_status_line(std::string_view line);
  void note_field(std::string_view line);
  static int on_progress(void* self_ptr, curl_off_t down_total, curl_off_t down,
                         curl_off_t up_total, curl_off_t up);
  bool rate_too_low(curl_off_t down, std::chrono::steady_clock::time_point now);
  bool stalled(curl_off_t down, curl_off_t up, std::chrono::steady_clock::time_point now);
  std::string describe_failure(CURLcode rc) const;

  // The progress sink and the trace (http_trace.cpp).
  bool reports_progress() const { return file_ != nullptr || mime_ != nullptr; }
  void report_progress(curl_off_t down_total, curl_off_t down, curl_off_t up_total, curl_off_t up,
                       std::chrono::steady_clock::time_point now);
  // Tells the sink the exchange ended, when it was told anything of it.
  void end_progress();
  void trace_exchange(const std::string& address, CURLcode rc, long connects) const;
  void trace_redirect(long status, const std::string& target) const;

  Client& client_;
  CURL* easy_;
  Call call_;
  bool credentialed_;
  bool medium_;
  std::uint64_t limit_;
  std::string what_;  // "METHOD address failed: ", the start of every failure
  char error_[CURL_ERROR_SIZE] = {};
  Slist header_list_;
  Mime mime_;
  sys::WipedText form_body_;  // may hold a password
  std::string body_;
  std::uint64_t delivered_ = 0;  // decoded body bytes taken
  std::uint64_t discarded_ = 0;  // body bytes of a redirect, dropped
  std::FILE* file_ = nullptr;
  int write_errno_ = 0;
  long status_ = 0;
  bool location_seen_ = false;
  std::string location_;
  long long content_length_ = -1;
  std::string content_encoding_;
  bool decoder_decided_ = false;
  std::unique_ptr<BodyDecoder> decoder_;
  std::string decode_error_;
  bool too_large_ = false;
  curl_off_t seen_down_ = 0, seen_up_ = 0;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
  bool stalled_ = false;
  bool rate_started_ = false;
  std::chrono::steady_clock::time_point window_start_;
  curl_off_t window_bytes_ = 0;
  bool too_slow_ = false;
  std::uint64_t slow_bytes_ = 0;
  std::string method_;  // the method of the exchange under way
  std::chrono::steady_clock::time_point exchange_start_ = std::chrono::steady_clock::now();
  bool progress_reported_ = false;
};

}  // namespace ferry::http::detail
