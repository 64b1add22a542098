// What the HTTP client tells beyond its replies: the progress of a medium's download or a
// file's upload, for a progress sink, and a line per exchange and per redirect, for the trace.

#include <string>

#include "platform/http/detail/transfer.hpp"

namespace ferry::http::detail {
namespace {

std::optional<std::uint64_t> known(curl_off_t total) {
  if (total <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

std::chrono::milliseconds since(std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
}

curl_off_t info_off(CURL* easy, CURLINFO what) {
  curl_off_t value = 0;
  if (curl_easy_getinfo(easy, what, &value) != CURLE_OK) return 0;
  return value;
}

}  // namespace

void Transfer::report_progress(curl_off_t down_total, curl_off_t down, curl_off_t up_total,
                               curl_off_t up, std::chrono::steady_clock::time_point now) {
  const ProgressSink& sink = client_.options_.progress;
  // A redirect's body is dropped: it is not the caller's transfer.
  if (!sink || !reports_progress() || redirecting()) return;
  Progress progress;
  progress.upload = upload_;
  progress.bytes = static_cast<std::uint64_t>(progress.upload ? up : down);
  progress.total = known(progress.upload ? up_total : down_total);
  progress.elapsed = since(exchange_start_, now);
  progress_reported_ = true;
  try {
    sink(progress);
  } catch (...) {
    // Called from inside libcurl, where nothing may be thrown; a progress line is not worth
    // failing the transfer for.
  }
}

void Transfer::end_progress() {
  if (!progress_reported_) return;
  progress_reported_ = false;
  Progress progress;
  progress.upload = upload_;
  progress.bytes = static_cast<std::uint64_t>(
      info_off(easy_, progress.upload ? CURLINFO_SIZE_UPLOAD_T : CURLINFO_SIZE_DOWNLOAD_T));
  progress.elapsed = since(exchange_start_, std::chrono::steady_clock::now());
  progress.finished = true;
  try {
    client_.options_.progress(progress);
  } catch (...) {
    // As above: the transfer's own outcome matters, not the progress line's.
  }
}

void Transfer::trace_exchange(const std::string& address, CURLcode rc, long connects) const {
  const TraceSink& sink = client_.options_.trace;
  if (!sink) return;
  std::string line = method_ + " " + secrets::redact(requote(address)) + " -> ";
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    line += std::to_string(status);
  } else {
    // The reason alone: the failure's message begins with the request, already named.
    std::string failure = describe_failure(rc);
    if (failure.starts_with(what_)) failure.erase(0, what_.size());
    line += "failed (" + failure + ")";
  }
  line += ", sent " + std::to_string(info_off(easy_, CURLINFO_SIZE_UPLOAD_T)) + " B";
  line += ", received " + std::to_string(info_off(easy_, CURLINFO_SIZE_DOWNLOAD_T)) + " B";
  line += ", " + std::to_string(info_off(easy_, CURLINFO_TOTAL_TIME_T) / 1000) + " ms";
  if (connects > 0) {
    line += ", new connection";
  } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
             rc == CURLE_COULDNT_RESOLVE_PROXY) {
    line += ", no connection";
  } else {
    line += ", reused connection";
  }
  sink(secrets::redact(line));
}

void Transfer::trace_redirect(long status, const std::string& target) const {
  const TraceSink& sink = client_.options_.trace;
  if (!sink) return;
  // The target comes last: nothing follows it that its redaction could take for part of a value.
  sink("redirect " + std::to_string(status) + ", followed as " + method_ + ", to " +
       secrets::redact(target));
}

}  // namespace ferry::http::detail
