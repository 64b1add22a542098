#pragma once
// What a run shows of its HTTP transfers on standard error: the progress line of a long
// download or upload, on a terminal only, and, with --verbose, the request trace.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "platform/http/http.hpp"

namespace ferry::app {

// The progress line's text: "12.3 MiB of 300.0 MiB (4%), 2.1 MiB/s, 2 min 17 s left" when
// the total is known, "12.3 MiB, 2.1 MiB/s" when not; the rate (the average since the start)
// and the time left only once they can be told.
std::string progress_text(std::uint64_t bytes, std::optional<std::uint64_t> total,
                          std::chrono::milliseconds elapsed);

// Draws one line on `out` (a terminal) that updates in place: not before a transfer has run
// for 2 s, at most 4 times a second, cleared when it ends.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& out) : out_(out) {}
  void operator()(const http::Progress& progress);

 private:
  std::ostream& out_;
  bool shown_ = false;
  std::chrono::milliseconds drawn_at_{0};
};

// Sets the progress sink (when `progress`, drawing on standard error) and the trace (when
// `verbose`, one line per request on standard error) of `options`.
void set_transfer_feedback(http::Options& options, bool verbose, bool progress);

}  // namespace ferry::app
