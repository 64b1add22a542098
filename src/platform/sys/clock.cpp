/*
 * Sleeps that resume after signals or stop on request, reads "YYYY-M-D H:M:S" wall-clock text as
 * epoch seconds, and writes seconds as Seoul RFC 3339 text. read_wall_clock does the shared
 * parsing and range checks. parse_local_time turns its fields into seconds through the local time
 * zone (mktime), and parse_seoul_time through the fixed kSeoulOffsetSeconds.
 * seoul_wall_clock_as_local chains seoul_rfc3339 into parse_local_time, so that a Seoul wall-clock
 * reading is taken as if it were local.
 */
#include "platform/sys/clock.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/text/text.hpp"

namespace ferry::sys {
namespace {

// Reads `min_digits` to `max_digits` decimal digits at `pos`.
bool read_number(std::string_view text, size_t& pos, int min_digits, int max_digits, int& value) {
  // Stops after max_digits even when more digits follow, leaving pos on the extra digit; the
  // caller then fails. For example, "123:" read with a maximum of 2 stops at '3', and the expected
  // ':' is missing. With at most four digits, value cannot overflow.
  int digits = 0;
  value = 0;
  while (pos < text.size() && digits < max_digits && text::is_ascii_digit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits >= min_digits;
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

void sleep_seconds(long long seconds) {
  if (seconds <= 0) return;
  timespec left{static_cast<time_t>(seconds), 0};
  // nanosleep writes what remains back into left, so each retry after a signal sleeps only the
  // rest of the time.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool sleep_seconds_unless(long long seconds, const std::function<bool()>& stop) {
  if (!stop) {
    sleep_seconds(seconds);
    return true;
  }
  using namespace std::chrono;
  // A negative count is clamped to zero, so stop is still asked once before returning true.
  const auto deadline = steady_clock::now() + duration<long long>(std::max(seconds, 0LL));
  while (true) {
    if (stop()) return false;
    auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return true;
    // Slices of at most 100 ms bound how late a stop that turns true is noticed.
    auto slice = std::min<steady_clock::duration>(left, milliseconds(100));
    auto ns = duration_cast<nanoseconds>(slice).count();
    timespec pause{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&pause, nullptr);  // a signal ends the slice early; the loop looks again
  }
}

namespace {

// The fields of "YYYY-M-D H:M:S", checked as parse_local_time describes.
struct WallClock {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

std::optional<WallClock> read_wall_clock(std::string_view text) {
  size_t pos = 0;
  WallClock w;
  if (!read_number(text, pos, 4, 4, w.year) || !expect(text, pos, '-') ||
      !read_number(text, pos, 1, 2, w.month) || !expect(text, pos, '-') ||
      !read_number(text, pos, 1, 2, w.day)) {
    return std::nullopt;
  }
  size_t blank = pos;
  while (pos < text.size() && text::is_c_space(text[pos])) ++pos;
  // At least one blank must separate the date from the time; "2023-05-0112:00:00" is refused.
  if (pos == blank) return std::nullopt;
  if (!read_number(text, pos, 1, 2, w.hour) || !expect(text, pos, ':') ||
      !read_number(text, pos, 1, 2, w.minute) || !expect(text, pos, ':') ||
      !read_number(text, pos, 1, 2, w.second) || pos != text.size()) {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day date{std::chrono::year{w.year}, std::chrono::month{static_cast<unsigned>(w.month)},
                      std::chrono::day{static_cast<unsigned>(w.day)}};
  // date.ok() refuses day 0, month 13 and Feb 30; the fields cannot be negative, so only upper
  // bounds are checked.
  if (!date.ok() || w.hour > 23 || w.minute > 59 || w.second > 59) return std::nullopt;
  return w;
}

}  // namespace

std::optional<long long> parse_local_time(std::string_view text) {
  std::optional<WallClock> w = read_wall_clock(text);
  if (!w) return std::nullopt;
  std::tm local{};
  local.tm_year = w->year - 1900;
  local.tm_mon = w->month - 1;
  local.tm_mday = w->day;
  local.tm_hour = w->hour;
  local.tm_min = w->minute;
  local.tm_sec = w->second;
  local.tm_isdst = -1;  // the time-zone rules decide
  // mktime also returns -1 for the valid moment one second before the epoch, so only a -1 with
  // errno set counts as a failure.
  errno = 0;
  std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<long long>(seconds);
}

std::optional<long> local_utc_offset(long long seconds) {
  auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return std::nullopt;
  // tm_gmtoff is seconds east of UTC, taken from the zone's rules for that instant.
  return local.tm_gmtoff;
}

std::optional<long long> parse_seoul_time(std::string_view text) {
  std::optional<WallClock> w = read_wall_clock(text);
  if (!w) return std::nullopt;
  using namespace std::chrono;
  sys_days date{year_month_day{std::chrono::year{w->year},
                               std::chrono::month{static_cast<unsigned>(w->month)},
                               std::chrono::day{static_cast<unsigned>(w->day)}}};
  long long wall =
      date.time_since_epoch().count() * 86400LL + w->hour * 3600LL + w->minute * 60LL + w->second;
  // For example, 1970-01-02 00:00:00 gives 1 day * 86400 = 86400 seconds of wall time, less the
  // Seoul offset.
  return wall - kSeoulOffsetSeconds;
}

std::string seoul_rfc3339(long long seconds) {
  using namespace std::chrono;
  long long wall = seconds + kSeoulOffsetSeconds;
  // Floor division: wall = -1 gives days = -1 and rest = 86399, i.e. 23:59:59 on the day before
  // the epoch.
  long long days = wall >= 0 ? wall / 86400 : -((-wall + 86399) / 86400);
  long long rest = wall - days * 86400;
  year_month_day date{sys_days{std::chrono::days{days}}};
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02lld:%02lld:%02lld",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), rest / 3600, rest / 60 % 60, rest % 60);
  return out + utc_offset_text(kSeoulOffsetSeconds);
}

std::string utc_offset_text(long long seconds) {
  // The sign is written apart from the magnitude, so -16200 gives 270 minutes and "-04:30".
  // Leftover seconds are dropped.
  const long long minutes = (seconds < 0 ? -seconds : seconds) / 60;
  char out[32];
  std::snprintf(out, sizeof out, "%c%02lld:%02lld", seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out;
}

long long seoul_wall_clock_as_local(long long seconds) {
  // "2023-05-01T12:34:56+09:00" read back as "2023-05-01 12:34:56" in local time.
  std::string wall = seoul_rfc3339(seconds).substr(0, 19);
  // Index 10 is the 'T'. If the local reading fails, the Seoul instant is returned unchanged.
  wall[10] = ' ';
  return parse_local_time(wall).value_or(seconds);
}

}  // namespace ferry::sys
