#include "platform/http.hpp"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/content_decoding.hpp"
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

// One request on one easy handle. It lends libcurl pointers into itself (the error buffer,
// the write target), so it never moves.
class Transfer {
 public:
  // Sets every option a request depends on, so that a session's handle, used for one request
  // after another, carries nothing over but its cookies and connections.
  Transfer(Client& client, CURL* easy) : client_(client), easy_(easy) {
    const Options& options = client_.options_;
    set(CURLOPT_SHARE, client_.share_);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    // The body arrives as sent and is decoded here, so that a compressed stream cut off short
    // is a failure rather than a shorter body.
    set(CURLOPT_ACCEPT_ENCODING, kAcceptedEncodings);
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_ERRORBUFFER, error_);
    set(CURLOPT_USERAGENT, "ferry/" FERRY_VERSION);
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    if (options.stall_timeout.count() > 0) {
      set(CURLOPT_NOPROGRESS, 0L);
      set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
      set(CURLOPT_XFERINFODATA, this);
    }
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) set(CURLOPT_CAINFO, options.ca_file->c_str());
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, this);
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

  Response perform(std::string_view method, const std::string& url) {
    if (!names_scheme(url)) {
      throw Error(std::string(method) + " " + redact(url) +
                  " failed: not an absolute address (it names no scheme)");
    }
    std::string wire = requote(url);
    set(CURLOPT_URL, wire.c_str());
    CURLcode rc = curl_easy_perform(easy_);
    ++client_.stats_.requests;
    long connects = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) {
      client_.stats_.connections += connects;
    }
    if (rc != CURLE_OK) throw Error(describe_failure(method, url, rc));
    if (decoder_) {
      try {
        decoder_->finish();
      } catch (const DecodeError& e) {
        throw Error(std::string(method) + " " + redact(url) + " failed: " + e.what());
      }
    }
    Response response;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response.status);
    const char* type = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
      response.content_type = type;
    }
    response.body = std::move(body_);
    return response;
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

  // Takes the body's decoded bytes.
  bool deliver(std::string_view bytes) {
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
    std::string_view chunk(data, bytes);
    try {
      if (!self->decoder_decided_) {
        self->decoder_decided_ = true;
        self->decoder_ = BodyDecoder::for_encoding(self->content_encoding_);
      }
      bool taken = self->decoder_
                       ? self->decoder_->feed(chunk, [self](std::string_view decoded) {
                           return self->deliver(decoded);
                         })
                       : self->deliver(chunk);
      return taken ? bytes : 0;
    } catch (const DecodeError& e) {
      self->decode_error_ = e.what();
      return 0;
    }
  }

  // Notes the Content-Encoding of the reply whose body is to come; a status line starts the
  // headers of a new reply (after a redirect or a 100 Continue).
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      self->content_encoding_.clear();
      self->decoder_.reset();
      self->decoder_decided_ = false;
      return line.size();
    }
    constexpr std::string_view name = "content-encoding:";
    if (line.size() < name.size()) return line.size();
    for (size_t i = 0; i < name.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return line.size();
    }
    std::string_view value = line.substr(name.size());
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) {
      value.remove_prefix(1);
    }
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) {
      value.remove_suffix(1);
    }
    if (!self->content_encoding_.empty()) self->content_encoding_ += ", ";
    self->content_encoding_ += value;
    return line.size();
  }

  // The stall watchdog: fails the transfer once nothing has arrived or gone out for
  // `stall_timeout`. The connection's set-up is the connect time-out's business.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* self = static_cast<Transfer*>(self_ptr);
    auto now = std::chrono::steady_clock::now();
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0 || down != self->seen_down_ || up != self->seen_up_) {
      self->seen_down_ = down;
      self->seen_up_ = up;
      self->last_activity_ = now;
      return 0;
    }
    if (now - self->last_activity_ >= self->client_.options_.stall_timeout) {
      self->stalled_ = true;
      return 1;
    }
    return 0;
  }

  std::string describe_failure(std::string_view method, const std::string& url, CURLcode rc) const {
    std::string what = std::string(method) + " " + redact(url) + " failed: ";
    if (rc == CURLE_WRITE_ERROR && write_errno_ != 0) {
      return what + "cannot write the reply to the file: " + std::strerror(write_errno_);
    }
    if (rc == CURLE_WRITE_ERROR && !decode_error_.empty()) return what + decode_error_;
    if (stalled_) {
      return what + "timed out (nothing came or went for " +
             std::to_string(client_.options_.stall_timeout.count()) + " s)";
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      what += "timed out (";
      what += error_[0] != '\0' ? error_ : curl_easy_strerror(rc);
      return redact(what + ")");
    }
    what += error_[0] != '\0' ? error_ : curl_easy_strerror(rc);
    return redact(what);
  }

  Client& client_;
  CURL* easy_;
  char error_[CURL_ERROR_SIZE] = {};
  Slist header_list_;
  Mime mime_;
  std::string form_body_;
  std::string body_;
  std::FILE* file_ = nullptr;
  int write_errno_ = 0;
  std::string content_encoding_;
  bool decoder_decided_ = false;
  std::unique_ptr<BodyDecoder> decoder_;
  std::string decode_error_;
  curl_off_t seen_down_ = 0, seen_up_ = 0;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
  bool stalled_ = false;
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

std::string redact(std::string_view text) {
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

Response Client::get(const std::string& url, const Headers& headers) {
  Easy easy(new_easy());
  Transfer transfer(*this, easy.get());
  transfer.headers(headers);
  transfer.plain_get();
  return transfer.perform("GET", url);
}

Response Client::post_form(const std::string& url, const Fields& form, const Headers& headers) {
  Easy easy(new_easy());
  Transfer transfer(*this, easy.get());
  transfer.headers(headers);
  transfer.form_body(form);
  return transfer.perform("POST", url);
}

Response Client::post_file(const std::string& url, const Fields& query, const FilePart& part,
                           const Headers& headers) {
  Easy easy(new_easy());
  Transfer transfer(*this, easy.get());
  transfer.headers(headers, /*no_expect=*/true);
  transfer.file_body(part);
  return transfer.perform("POST", query.empty() ? url : url + "?" + form_encode(query));
}

long Client::get_to_file(const std::string& url, std::FILE* sink, const Headers& headers) {
  Easy easy(new_easy());
  Transfer transfer(*this, easy.get());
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

Response Session::get(const std::string& url, const Headers& headers) {
  Transfer transfer(client_, easy_);
  transfer.headers(headers);
  transfer.plain_get();
  return transfer.perform("GET", url);
}

Response Session::post_form(const std::string& url, const Fields& form, const Headers& headers) {
  Transfer transfer(client_, easy_);
  transfer.headers(headers);
  transfer.form_body(form);
  return transfer.perform("POST", url);
}

}  // namespace ferry::http
