/*
 * Turns the HTTP layer's progress reports into one line on standard error that is redrawn in
 * place, and hooks a trace sink for verbose runs. progress_text builds the line's text from the
 * byte count, the optional total and the elapsed time. ProgressLine decides when to draw, using
 * whether a line is on screen and when it was last drawn. set_transfer_feedback wraps one shared
 * ProgressLine in the options' progress callback, so every copy of that callback uses the same
 * state.
 */
#include "app/transfer_feedback.hpp"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/console/console.hpp"
#include "platform/text/sizes.hpp"

namespace ferry::app {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kQuietStart{2000};  // a transfer shorter than this shows nothing
constexpr milliseconds kRedrawEvery{250};

// "45 s", "2 min 17 s", "1 h 05 min".
std::string duration(std::uint64_t seconds) {
  // Worked values: 45 gives "45 s", 137 gives "2 min 17 s", and 3900 gives "1 h 05 min". From one
  // hour up the seconds are dropped and the minutes are padded to two digits.
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) {
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  }
  std::uint64_t minutes = seconds / 60 % 60;
  return std::to_string(seconds / 3600) + " h " + (minutes < 10 ? "0" : "") +
         std::to_string(minutes) + " min";
}

}  // namespace

std::string progress_text(std::uint64_t bytes, std::optional<std::uint64_t> total,
                          milliseconds elapsed) {
  std::string text = text::rounded_size_text(bytes);
  if (total) {
    // A zero total counts as 100% so there is no division by zero. Bytes beyond the total are
    // capped, so an overshoot still shows 100%. The division truncates: 12 of 300 gives 4.
    std::uint64_t percent =
        *total == 0 ? 100 : std::min<std::uint64_t>(bytes, *total) * 100 / *total;
    text += " of " + text::rounded_size_text(*total) + " (" + std::to_string(percent) + "%)";
  }
  // With no time elapsed or no bytes there is no rate to give, and the time left below would
  // divide by a zero rate.
  if (elapsed.count() <= 0 || bytes == 0) return text;
  // This is bytes per second from milliseconds: 3,000,000 bytes after 1500 ms gives 2,000,000
  // bytes per second.
  double rate = static_cast<double>(bytes) * 1000 / static_cast<double>(elapsed.count());
  text += ", " + text::rounded_size_text(static_cast<std::uint64_t>(rate)) + "/s";
  // The time left is shown only while a known total is not yet reached. It is rounded to whole
  // seconds: 288,000,000 bytes left at 2,100,000 per second gives 137 s.
  if (total && *total > bytes) {
    auto left =
        static_cast<std::uint64_t>(std::llround(static_cast<double>(*total - bytes) / rate));
    text += ", " + duration(left) + " left";
  }
  return text;
}

void ProgressLine::operator()(const http::Progress& progress) {
  // The end of a transfer erases the line (carriage return, then clear to end of line) only if one
  // was drawn. It then resets the state for the next transfer.
  if (progress.finished) {
    if (shown_) out_ << "\r\033[K" << std::flush;
    shown_ = false;
    return;
  }
  if (progress.elapsed < kQuietStart) return;
  // Only redraws are throttled: the first draw after the quiet start is never delayed.
  if (shown_ && progress.elapsed - drawn_at_ < kRedrawEvery) return;
  // The carriage return starts over at the first column. The trailing clear-to-end-of-line removes
  // what a longer previous text left behind.
  out_ << '\r' << (progress.upload ? "uploading " : "downloading ")
       << progress_text(progress.bytes, progress.total, progress.elapsed) << "\033[K" << std::flush;
  shown_ = true;
  drawn_at_ = progress.elapsed;
}

void set_transfer_feedback(http::Options& options, bool verbose, bool progress) {
  if (progress) {
    // The ProgressLine is shared so that the callback and all its copies update one shown_ and
    // drawn_at_.
    auto line = std::make_shared<ProgressLine>(std::cerr);
    options.progress = [line](const http::Progress& p) { (*line)(p); };
  }
  if (verbose) {
    options.trace = [](const std::string& line) { console::trace(line); };
  }
}

}  // namespace ferry::app
