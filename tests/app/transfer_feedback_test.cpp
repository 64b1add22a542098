// What a run shows of its transfers: the progress line of a long download or upload, its text
// and its timing. The HTTP layer's calls are platform/http/transfer_progress_test.cpp's, the
// built binary on a pseudo-terminal and on a pipe binary/transfer_trace_test.cpp's.
#include "app/transfer_feedback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "platform/http/http.hpp"

namespace ferry::testing {
namespace {

using std::chrono::milliseconds;

TEST(ProgressText, BytesTotalRateAndTimeLeft) {
  struct Case {
    std::uint64_t bytes;
    std::optional<std::uint64_t> total;
    milliseconds elapsed;
    std::string text;
  } cases[] = {
      {0, std::nullopt, milliseconds(0), "0 B"},
      {0, 1000, milliseconds(2500), "0 B of 1000 B (0%)"},
      {512, std::nullopt, milliseconds(2000), "512 B, 256 B/s"},
      {3 << 20, std::nullopt, milliseconds(2000), "3.0 MiB, 1.5 MiB/s"},
      {1536, 3072, milliseconds(3000), "1.5 KiB of 3.0 KiB (50%), 512 B/s, 3 s left"},
      {std::uint64_t{12} << 20, std::uint64_t{300} << 20, milliseconds(6000),
       "12.0 MiB of 300.0 MiB (4%), 2.0 MiB/s, 2 min 24 s left"},
      {std::uint64_t{1} << 30, std::uint64_t{4} << 30, milliseconds(1000000),
       "1.0 GiB of 4.0 GiB (25%), 1.0 MiB/s, 50 min 0 s left"},
      {1000, 391000, milliseconds(10000), "1000 B of 381.8 KiB (0%), 100 B/s, 1 h 05 min left"},
      {std::uint64_t{1} << 20, std::uint64_t{4} << 30, milliseconds(10000),
       "1.0 MiB of 4.0 GiB (0%), 102.4 KiB/s, 11 h 22 min left"},
      {2048, 2048, milliseconds(4000), "2.0 KiB of 2.0 KiB (100%), 512 B/s"},
      // More on the wire than declared (a body longer than its length) shows no time left.
      {4096, 2048, milliseconds(4000), "4.0 KiB of 2.0 KiB (100%), 1.0 KiB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app::progress_text(c.bytes, c.total, c.elapsed), c.text);
  }
}

http::Progress tick(milliseconds elapsed, std::uint64_t bytes, bool finished = false) {
  http::Progress p;
  p.bytes = bytes;
  p.total = 10240;
  p.elapsed = elapsed;
  p.finished = finished;
  return p;
}

// Nothing for the first 2 s, then a line redrawn in place at most 4 times a second, cleared at
// the end; a short transfer leaves nothing at all.
TEST(ProgressLine, WaitsTwoSecondsRedrawsInPlaceAndClearsAtTheEnd) {
  std::ostringstream out;
  app::ProgressLine line(out);
  line(tick(milliseconds(100), 10));
  line(tick(milliseconds(1999), 100));
  EXPECT_EQ(out.str(), "");
  line(tick(milliseconds(2000), 1024));
  EXPECT_EQ(out.str(), "\rdownloading 1.0 KiB of 10.0 KiB (10%), 512 B/s, 18 s left\033[K");
  out.str("");
  line(tick(milliseconds(2100), 2048));
  line(tick(milliseconds(2249), 2048));
  EXPECT_EQ(out.str(), "") << "redrawn at most every 250 ms";
  line(tick(milliseconds(2250), 4096));
  EXPECT_EQ(out.str(), "\rdownloading 4.0 KiB of 10.0 KiB (40%), 1.8 KiB/s, 3 s left\033[K");
  out.str("");
  line(tick(milliseconds(3000), 10240, true));
  EXPECT_EQ(out.str(), "\r\033[K");
  out.str("");
  // The next transfer starts afresh: short, it shows nothing, not even a clearing.
  line(tick(milliseconds(500), 10));
  line(tick(milliseconds(600), 10240, true));
  EXPECT_EQ(out.str(), "");
  http::Progress up = tick(milliseconds(5000), 5120);
  up.upload = true;
  line(up);
  EXPECT_EQ(out.str(), "\ruploading 5.0 KiB of 10.0 KiB (50%), 1.0 KiB/s, 5 s left\033[K");
}

}  // namespace
}  // namespace ferry::testing
