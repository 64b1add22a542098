#include "platform/http.hpp"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/content_decoding.hpp"
#include "platform/owned.hpp"
#include "platform/text_decode.hpp"

namespace ferry::http {
namespace {

void ensure_curl_initialised() {
  struct Init {
    Init() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~Init() { curl_global_cleanup(); }
  };
  static Init init;
}

// Query and form parameters whose values must never appear in a message.
bool is_secret_name(std::string_view name) {
  static constexpr std::string_view secrets[] = {
      "access_token", "client_secret", "code",       "password", "passwd",
      "userpassword", "secret",        "secret_key", "token",    "refresh_token"};
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(std::begin(secrets), std::end(secrets), lower) != std::end(secrets);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

CURL* new_easy() {
  ensure_curl_initialised();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) throw Error("cannot start an HTTP request (libcurl failed to initialise)");
  return easy;
}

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

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// True when `url` begins with a scheme followed by "://". libcurl would otherwise complete a
// relative address ("x.png", "host:8080/x.png") with "http://" and request it.
bool names_scheme(std::string_view url) {
  size_t end = url.find("://");
  if (end == std::string_view::npos || end == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (char c : url.substr(1, end - 1)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The secret values every message masks. They are wiped when the process ends.
struct SecretRegistry {
  std::mutex mutex;
  std::vector<std::string> values;  // longest first, so that a secret inside another goes whole
  ~SecretRegistry() {
    for (std::string& value : values) wipe(value);
  }
};

SecretRegistry& secret_registry() {
  static SecretRegistry registry;
  return registry;
}

// The end of the text from `text[at]` that spells `secret`, each of its bytes raw or as a
// percent escape (hex digits in either case), a space also as "+"; npos when it does not. A
// raw "%" and an escape both begin with "%": the matcher tries one, then the other.
size_t encoded_match(std::string_view text, size_t at, std::string_view secret) {
  if (secret.empty()) return at;
  char wanted = secret.front();
  std::string_view rest = secret.substr(1);
  if (at >= text.size()) return std::string_view::npos;
  if (text[at] == wanted || (wanted == ' ' && text[at] == '+')) {
    size_t end = encoded_match(text, at + 1, rest);
    if (end != std::string_view::npos) return end;
  }
  if (text[at] == '%' && at + 2 < text.size()) {
    int high = hex_digit(text[at + 1]), low = hex_digit(text[at + 2]);
    if (high >= 0 && low >= 0 && static_cast<char>(high * 16 + low) == wanted) {
      return encoded_match(text, at + 3, rest);
    }
  }
  return std::string_view::npos;
}

// Where the first registered secret in `text` at or after `from` begins, and its end; npos
// when there is none. The caller holds the registry's lock.
std::pair<size_t, size_t> find_secret(const SecretRegistry& registry, std::string_view text,
                                      size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    for (const std::string& secret : registry.values) {
      size_t end = encoded_match(text, i, secret);
      if (end != std::string_view::npos) return {i, end};
    }
  }
  return {std::string_view::npos, std::string_view::npos};
}

// `text` with every registered secret replaced by "***".
std::string mask_secrets(std::string_view text) {
  SecretRegistry& registry = secret_registry();
  std::lock_guard lock(registry.mutex);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto [begin, end] = find_secret(registry, text, i);
    if (begin == std::string_view::npos) break;
    out.append(text.substr(i, begin - i));
    out += "***";
    i = end;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

bool holds_registered_secret(std::string_view text) {
  SecretRegistry& registry = secret_registry();
  std::lock_guard lock(registry.mutex);
  return find_secret(registry, text, 0).first != std::string_view::npos;
}

// True when a form field holds a secret: a secret-named field with a value, or a registered
// secret anywhere in its value.
bool holds_secret(const Fields& form) {
  for (const auto& [name, value] : form) {
    if (value.empty()) continue;
    if (is_secret_name(name) || holds_registered_secret(value)) return true;
  }
  return false;
}

// "64 MiB", "1 KiB", "1000 bytes".
std::string size_text(std::uint64_t bytes) {
  if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) {
    return std::to_string(bytes >> 30) + " GiB";
  }
  if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The scheme, host and port of an address, lower-cased, the port made explicit; the scheme
// alone when there is no host; empty when the address cannot be read.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

Origin origin_of(const std::string& url) {
  Origin origin;
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return origin;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    auto part = [&](CURLUPart which, unsigned flags) {
      char* value = nullptr;
      std::string text;
      if (curl_url_get(parsed, which, &value, flags) == CURLUE_OK && value != nullptr) {
        text = value;
      }
      curl_free(value);
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return text;
    };
    origin.scheme = part(CURLUPART_SCHEME, 0);
    origin.host = part(CURLUPART_HOST, 0);
    origin.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  }
  curl_url_cleanup(parsed);
  return origin;
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int kMaxRedirects = 10;

}  // namespace

std::string requote(std::string_view url) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    bool escape =
        c <= 0x20 || c >= 0x7F ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
    if (c == '%') escape = !(i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]));
    if (escape) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One request on one easy handle, with the redirects it follows. It lends libcurl pointers into
// itself (the error buffer, the write target), so it never moves.
class Transfer {
 public:
  // Sets every option a request depends on, so that a session's handle, used for one request
  // after another, carries nothing over but its cookies and connections. A session's requests
  // are credentialed; a medium's body may grow to the media limit.
  Transfer(Client& client, CURL* easy, Call call, bool session = false, bool medium = false)
      : client_(client),
        easy_(easy),
        call_(call),
        credentialed_(call.credentialed || session),
        medium_(medium),
        limit_(medium ? client.options_.max_media_bytes : client.options_.max_reply_bytes) {
    const Options& options = client_.options_;
    set(CURLOPT_SHARE, client_.share_);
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
    if (options.stall_timeout.count() > 0 || options.min_rate_window.count() > 0) {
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
  ~Transfer() {
    wipe(form_body_);
    volatile char* p = error_;
    for (size_t i = 0; i < sizeof error_; ++i) p[i] = '\0';
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void headers(const Headers& headers, bool no_expect = false) {
    for (const auto& [name, value] : headers) append_header(name + ": " + value);
    if (no_expect) append_header("Expect:");
    set(CURLOPT_HTTPHEADER, header_list_.get());
  }

  void plain_get() { set(CURLOPT_HTTPGET, 1L); }

  void form_body(const Fields& form) {
    if (holds_secret(form)) credentialed_ = true;
    form_body_ = form_encode(form);  // lent to libcurl, not copied: a post may be megabytes
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_body_.size()));
    set(CURLOPT_POSTFIELDS, form_body_.c_str());
  }

  void file_body(const FilePart& part) {
    struct stat info {};
    if (fstat(fileno(part.file), &info) != 0) {
      throw Error("cannot read the file '" + part.file_name + "': " + std::strerror(errno));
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

  void into_file(std::FILE* file) { file_ = file; }

  // Sends the request and follows its redirects: 301, 302 and 303 turn a POST into a GET
  // without a body, 307 and 308 keep the method and the body. Every failure names `method` and
  // `url`, the request as the caller made it.
  Response perform(std::string_view method, const std::string& url) {
    what_ = std::string(method) + " " + redact(url) + " failed: ";
    if (!names_scheme(url)) throw Error(what_ + "not an absolute address (it names no scheme)");
    // A medium's address is the page's: a secret-named parameter in it (a signed address, say)
    // is not ours, and only a registered secret makes it credentialed.
    if (medium_ ? holds_registered_secret(url) : redact(url) != url) credentialed_ = true;
    const Origin home = origin_of(url);
    // The address of the exchange under way; a redirect's may hold a secret too.
    struct WipedAddress {
      std::string text;
      ~WipedAddress() { wipe(text); }
    } current{url};
    std::string& address = current.text;
    for (int redirects = 0;; ++redirects) {
      start_exchange();
      std::string wire = requote(address);
      set(CURLOPT_URL, wire.c_str());
      set(CURLOPT_FRESH_CONNECT, call_.at_most_once ? 1L : 0L);
      CURLcode rc = curl_easy_perform(easy_);
      wipe(wire);
      ++client_.stats_.requests;
      long connects = 0;
      if (curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
        client_.stats_.connections += connects;
      }
      if (rc != CURLE_OK) {
        // The address that failed, when it is not the caller's, comes last: nothing follows it
        // that a later redaction of the message could take for part of a value.
        throw Error(describe_failure(rc) +
                    (redirects > 0 ? "; the request had been redirected to " + redact(address)
                                   : std::string()));
      }
      long status = 0;
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
      if (is_followed_redirect(status) && location_seen_) {
        std::string target = redirect_target(status);
        check_redirect(home, target);
        if (redirects == kMaxRedirects) {
          throw Error(what_ + "too many redirects (more than " + std::to_string(kMaxRedirects) +
                      ")");
        }
        if (status != 307 && status != 308) plain_get();
        wipe(address);
        address = std::move(target);
        continue;
      }
      if (decoder_) {
        try {
          decoder_->finish();
        } catch (const DecodeError& e) {
          throw Error(what_ + e.what());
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
  }

 private:
  template <typename T>
  void set(CURLoption option, T value) {
    CURLcode rc = curl_easy_setopt(easy_, option, value);
    if (rc != CURLE_OK) {
      throw Error(std::string("cannot set up the HTTP request: ") + curl_easy_strerror(rc));
    }
  }

  void append_header(const std::string& line) {
    curl_slist* list = curl_slist_append(header_list_.get(), line.c_str());
    if (list == nullptr) throw Error("cannot set up the HTTP request: out of memory");
    (void)header_list_.release();
    header_list_.reset(list);
  }

  // Forgets what the previous exchange of a redirected request left.
  void start_exchange() {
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
  }

  // A status line begins the headers of a new reply (after a 100 Continue, say).
  void start_reply() {
    status_ = 0;
    location_seen_ = false;
    location_.clear();
    content_length_ = -1;
    content_encoding_.clear();
    decoder_.reset();
    decoder_decided_ = false;
  }

  // The reply is a redirect that perform() follows or refuses: its body is not the caller's.
  bool redirecting() const { return is_followed_redirect(status_) && location_seen_; }

  std::string redirect_target(long status) const {
    const char* target = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr ||
        *target == '\0') {
      throw Error(redact(what_ + "the reply redirects (status " + std::to_string(status) +
                         ") to an address that cannot be read: '" + requote(location_) + "'"));
    }
    return requote(target);
  }

  // Refuses a redirect to a scheme other than http and https, from https to http, and, for a
  // request that carries credentials, to another origin.
  void check_redirect(const Origin& home, const std::string& target) const {
    Origin there = origin_of(target);
    std::string shown = redact(target);
    if (there.scheme != "http" && there.scheme != "https") {
      throw Error(redact(what_ + "the reply redirects to " + shown + " whose scheme \"" +
                         there.scheme + "\" is not followed (only http and https are)"));
    }
    if (home.scheme == "https" && there.scheme == "http") {
      throw Error(redact(what_ + "the reply redirects to " + shown +
                         " over plain http, which is never followed from https"));
    }
    if (credentialed_ && !(there == home)) {
      throw Error(redact(what_ + "the reply redirects to " + shown +
                         " in another origin, and a request that carries credentials follows "
                         "redirects only within its own"));
    }
  }

  // Takes the body's decoded bytes, up to the limit.
  bool deliver(std::string_view bytes) {
    if (bytes.size() > limit_ - delivered_) {
      too_large_ = true;
      return false;
    }
    delivered_ += bytes.size();
    if (file_ == nullptr) {
      body_.append(bytes);
      return true;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) return true;
    write_errno_ = errno != 0 ? errno : EIO;
    return false;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    size_t bytes = size * count;
    if (self->redirecting()) {
      // Read and dropped, up to the limit, so the connection can serve the next exchange.
      self->discarded_ += bytes;
      if (self->discarded_ > self->limit_) {
        self->too_large_ = true;
        return 0;
      }
      return bytes;
    }
    std::string_view chunk(data, bytes);
    try {
      if (!self->decoder_decided_) {
        self->decoder_decided_ = true;
        self->decoder_ = BodyDecoder::for_encoding(self->content_encoding_);
      }
      bool taken =
          self->decoder_
              ? self->decoder_->feed(
                    chunk, [self](std::string_view decoded) { return self->deliver(decoded); })
              : self->deliver(chunk);
      return taken ? bytes : 0;
    } catch (const DecodeError& e) {
      self->decode_error_ = e.what();
      return 0;
    }
  }

  // The value of header `line` if it is the field `name` (lower case, with its colon).
  static std::optional<std::string_view> field_value(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return std::nullopt;
    for (size_t i = 0; i < name.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
    }
    std::string_view value = line.substr(name.size());
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
      value.remove_prefix(1);
    }
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
      value.remove_suffix(1);
    }
    return value;
  }

  // Notes the status, Location, Content-Length and Content-Encoding of the reply whose body is
  // to come; at the end of its headers refuses a declared length past the limit.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      self->start_reply();
      size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        long status = 0;
        for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
          if (!std::isdigit(static_cast<unsigned char>(line[i]))) break;
          status = status * 10 + (line[i] - '0');
        }
        self->status_ = status;
      }
      return line.size();
    }
    if (line == "\r\n" || line == "\n") {
      if (self->status_ >= 200 && !self->redirecting() && self->content_length_ >= 0 &&
          static_cast<std::uint64_t>(self->content_length_) > self->limit_) {
        self->too_large_ = true;
        return 0;
      }
      return line.size();
    }
    if (auto value = field_value(line, "location:")) {
      self->location_seen_ = !value->empty();
      self->location_ = *value;
    } else if (auto length = field_value(line, "content-length:")) {
      long long n = 0;
      bool digits = !length->empty();
      for (char c : *length) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || n > (1LL << 60)) {
          digits = false;
          break;
        }
        n = n * 10 + (c - '0');
      }
      if (digits) self->content_length_ = n;
    } else if (auto encoding = field_value(line, "content-encoding:")) {
      if (!self->content_encoding_.empty()) self->content_encoding_ += ", ";
      self->content_encoding_ += *encoding;
    }
    return line.size();
  }

  // The stall watchdog: fails the transfer once nothing has arrived or gone out for
  // `stall_timeout`. The connection's set-up is the connect time-out's business. And the rate
  // check: once the body has begun, fewer than `min_rate_bytes` in a `min_rate_window` fail it.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const Options& options = self->client_.options_;
    auto now = std::chrono::steady_clock::now();
    if (options.min_rate_window.count() > 0 && down > 0) {
      if (!self->rate_started_) {
        self->rate_started_ = true;
        self->window_start_ = now;
        self->window_bytes_ = down;
      } else if (now - self->window_start_ >= options.min_rate_window) {
        auto got = static_cast<std::uint64_t>(down - self->window_bytes_);
        if (got < options.min_rate_bytes) {
          self->too_slow_ = true;
          self->slow_bytes_ = got;
          return 1;
        }
        self->window_start_ = now;
        self->window_bytes_ = down;
      }
    }
    if (options.stall_timeout.count() <= 0) return 0;
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0 || down != self->seen_down_ || up != self->seen_up_) {
      self->seen_down_ = down;
      self->seen_up_ = up;
      self->last_activity_ = now;
      return 0;
    }
    if (now - self->last_activity_ >= options.stall_timeout) {
      self->stalled_ = true;
      return 1;
    }
    return 0;
  }

  std::string describe_failure(CURLcode rc) const {
    const Options& options = client_.options_;
    if (too_large_) return what_ + "the reply is larger than " + size_text(limit_);
    if (rc == CURLE_WRITE_ERROR && write_errno_ != 0) {
      return what_ + "cannot write the reply to the file: " + std::strerror(write_errno_);
    }
    if (rc == CURLE_WRITE_ERROR && !decode_error_.empty()) return what_ + decode_error_;
    if (too_slow_) {
      return what_ + "too slow (" + std::to_string(slow_bytes_) + " bytes in the last " +
             std::to_string(options.min_rate_window.count()) + " s)";
    }
    if (stalled_) {
      return what_ + "timed out (nothing came or went for " +
             std::to_string(options.stall_timeout.count()) + " s)";
    }
    std::string what = what_;
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      what += "timed out (";
      what += error_[0] != '\0' ? error_ : curl_easy_strerror(rc);
      return redact(what + ")");
    }
    what += error_[0] != '\0' ? error_ : curl_easy_strerror(rc);
    if (call_.at_most_once && status_ == 0) {
      what += " (not sent again: the server may have acted on it)";
    }
    return redact(what);
  }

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
  std::string form_body_;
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
};

std::string Response::text() const { return decode_to_utf8(body, charset_of(content_type)); }

std::string form_encode(const Fields& fields) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&name, &value}) {
      for (unsigned char c : *part) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
          out += static_cast<char>(c);
        } else if (c == ' ') {
          out += '+';
        } else {
          out += '%';
          out += hex[c >> 4];
          out += hex[c & 0xF];
        }
      }
      if (part == &name) out += '=';
    }
  }
  return out;
}

void register_secret(std::string_view value) {
  if (value.empty()) return;
  SecretRegistry& registry = secret_registry();
  std::lock_guard lock(registry.mutex);
  for (const std::string& known : registry.values) {
    if (known == value) return;
  }
  auto at = std::find_if(registry.values.begin(), registry.values.end(),
                         [&](const std::string& known) { return known.size() < value.size(); });
  registry.values.emplace(at, value);
}

void forget_secrets() {
  SecretRegistry& registry = secret_registry();
  std::lock_guard lock(registry.mutex);
  for (std::string& value : registry.values) wipe(value);
  registry.values.clear();
}

std::string redact(std::string_view input) {
  const std::string masked = mask_secrets(input);
  const std::string_view text = masked;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    out += c;
    ++i;
    if (c != '?' && c != '&') continue;
    size_t eq = text.find('=', i);
    size_t stop = text.find_first_of("&#? \t\r\n\"'", i);
    if (eq == std::string_view::npos || (stop != std::string_view::npos && stop < eq)) continue;
    if (!is_secret_name(text.substr(i, eq - i))) continue;
    size_t end = text.find_first_of("&# \t\r\n\"'", eq + 1);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(i, eq + 1 - i));
    if (end > eq + 1) out += "***";
    i = end;
  }
  return out;
}

Client::Client(Options options) : options_(std::move(options)) {
  ensure_curl_initialised();
  share_ = curl_share_init();
  if (share_ == nullptr) throw Error("cannot start the HTTP client (libcurl failed to initialise)");
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

Client::~Client() { curl_share_cleanup(share_); }

Response Client::get(const std::string& url, const Headers& headers, Call call) {
  Easy easy(new_easy());
  Transfer transfer(*this, easy.get(), call);
  transfer.headers(headers);
  transfer.plain_get();
  return transfer.perform("GET", url);
}

Response Client::post_form(const std::string& url, const Fields& form, const Headers& headers,
                           Call call) {
  Easy easy(new_easy());
  Transfer transfer(*this, easy.get(), call);
  transfer.headers(headers);
  transfer.form_body(form);
  return transfer.perform("POST", url);
}

Response Client::post_file(const std::string& url, const Fields& query, const FilePart& part,
                           const Headers& headers, Call call) {
  Easy easy(new_easy());
  Transfer transfer(*this, easy.get(), call);
  transfer.headers(headers, /*no_expect=*/true);
  transfer.file_body(part);
  // The address holds the query's access token: wiped once sent.
  struct WipedText {
    std::string text;
    ~WipedText() { wipe(text); }
  } address{query.empty() ? url : url + "?" + form_encode(query)};
  return transfer.perform("POST", address.text);
}

long Client::get_to_file(const std::string& url, std::FILE* sink, const Headers& headers) {
  Easy easy(new_easy());
  Transfer transfer(*this, easy.get(), Call{}, /*session=*/false, /*medium=*/true);
  transfer.headers(headers);
  transfer.into_file(sink);
  Response response = transfer.perform("GET", url);
  if (std::fflush(sink) != 0) {
    throw Error("GET " + redact(url) +
                " failed: cannot write the reply to the file: " + std::strerror(errno));
  }
  return response.status;
}

Session::Session(Client& client) : client_(client), easy_(new_easy()) {
  // Starts the cookie engine with an empty store.
  if (curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "") != CURLE_OK) {
    curl_easy_cleanup(easy_);
    throw Error("cannot start the HTTP session's cookie store");
  }
}

Session::~Session() { curl_easy_cleanup(easy_); }

Response Session::get(const std::string& url, const Headers& headers, Call call) {
  Transfer transfer(client_, easy_, call, /*session=*/true);
  transfer.headers(headers);
  transfer.plain_get();
  return transfer.perform("GET", url);
}

Response Session::post_form(const std::string& url, const Fields& form, const Headers& headers,
                            Call call) {
  Transfer transfer(client_, easy_, call, /*session=*/true);
  transfer.headers(headers);
  transfer.form_body(form);
  return transfer.perform("POST", url);
}

}  // namespace ferry::http
