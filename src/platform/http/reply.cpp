// What libcurl calls while a reply comes in: its header lines, its body's bytes, and the
// progress ticks that the stall watchdog, the rate check and the progress sink use; and the
// message for a transfer that failed.

#include <cerrno>
#include <cstring>

#include "platform/http/detail/transfer.hpp"
#include "platform/text/sizes.hpp"
#include "platform/text/text.hpp"

namespace ferry::http::detail {
namespace {

// The value of header `line` if it is the field `name` (lower case, with its colon).
std::optional<std::string_view> field_value(std::string_view line, std::string_view name) {
  if (!text::starts_with_ignoring_ascii_case(line, name)) return std::nullopt;
  return text::trim_c_space(line.substr(name.size()));
}

// A Content-Length value: its decimal digits, or -1 when it holds anything else.
long long content_length(std::string_view value) {
  long long n = 0;
  if (value.empty()) return -1;
  for (char c : value) {
    if (!text::is_ascii_digit(c) || n > (1LL << 60)) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// Takes the body's decoded bytes, up to the limit.
bool Transfer::deliver(std::string_view bytes) {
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

size_t Transfer::on_write(char* data, size_t size, size_t count, void* self_ptr) {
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

// Notes the status, Location, Content-Length and Content-Encoding of the reply whose body is
// to come; at the end of its headers refuses a declared length past the limit.
size_t Transfer::on_header(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    self->note_status_line(line);
  } else if (line == "\r\n" || line == "\n") {
    if (self->status_ >= 200 && !self->redirecting() && self->content_length_ >= 0 &&
        static_cast<std::uint64_t>(self->content_length_) > self->limit_) {
      self->too_large_ = true;
      return 0;
    }
  } else {
    self->note_field(line);
  }
  return line.size();
}

void Transfer::note_status_line(std::string_view line) {
  start_reply();
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  long status = 0;
  for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
    if (!text::is_ascii_digit(line[i])) break;
    status = status * 10 + (line[i] - '0');
  }
  status_ = status;
}

void Transfer::note_field(std::string_view line) {
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0 && !text::is_c_space(line[0])) {
    reply_headers_.emplace_back(line.substr(0, colon), text::trim_c_space(line.substr(colon + 1)));
  }
  if (auto value = field_value(line, "location:")) {
    location_seen_ = !value->empty();
    location_ = *value;
  } else if (auto length = field_value(line, "content-length:")) {
    if (long long n = content_length(*length); n >= 0) content_length_ = n;
  } else if (auto encoding = field_value(line, "content-encoding:")) {
    if (!content_encoding_.empty()) content_encoding_ += ", ";
    content_encoding_ += *encoding;
  }
}

// The stall watchdog: fails the transfer once nothing has arrived or gone out for
// `stall_timeout`. The connection's set-up is the connect time-out's business. And the rate
// check: once the body has begun, fewer than `min_rate_bytes` in a `min_rate_window` fail it.
// Then the progress sink hears of the transfer.
int Transfer::on_progress(void* self_ptr, curl_off_t down_total, curl_off_t down,
                          curl_off_t up_total, curl_off_t up) {
  auto* self = static_cast<Transfer*>(self_ptr);
  auto now = std::chrono::steady_clock::now();
  if (self->rate_too_low(down, now)) return 1;
  if (self->stalled(down, up, now)) return 1;
  self->report_progress(down_total, down, up_total, up, now);
  return 0;
}

bool Transfer::rate_too_low(curl_off_t down, std::chrono::steady_clock::time_point now) {
  const Options& options = client_.options_;
  if (options.min_rate_window.count() <= 0 || down <= 0) return false;
  if (!rate_started_) {
    rate_started_ = true;
    window_start_ = now;
    window_bytes_ = down;
  } else if (now - window_start_ >= options.min_rate_window) {
    auto got = static_cast<std::uint64_t>(down - window_bytes_);
    if (got < options.min_rate_bytes) {
      too_slow_ = true;
      slow_bytes_ = got;
      return true;
    }
    window_start_ = now;
    window_bytes_ = down;
  }
  return false;
}

bool Transfer::stalled(curl_off_t down, curl_off_t up, std::chrono::steady_clock::time_point now) {
  const Options& options = client_.options_;
  if (options.stall_timeout.count() <= 0) return false;
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  if (pretransfer == 0 || down != seen_down_ || up != seen_up_) {
    seen_down_ = down;
    seen_up_ = up;
    last_activity_ = now;
    return false;
  }
  if (now - last_activity_ >= options.stall_timeout) {
    stalled_ = true;
    return true;
  }
  return false;
}

std::string Transfer::describe_failure(CURLcode rc) const {
  const Options& options = client_.options_;
  if (too_large_) return what_ + "the reply is larger than " + text::exact_size_text(limit_);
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
    return secrets::redact(what + ")");
  }
  what += error_[0] != '\0' ? error_ : curl_easy_strerror(rc);
  if (call_.at_most_once && status_ == 0) {
    what += " (not sent again: the server may have acted on it)";
  }
  return secrets::redact(what);
}

}  // namespace ferry::http::detail
