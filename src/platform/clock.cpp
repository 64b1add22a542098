/*
 * Provides a sleep that resumes after signals, a sleep that can end on request, strict parsing of
 * a local date and time into epoch seconds, and the UTC offset of a local time. parse_local_time
 * reads its fields with read_number and expect, which advance one shared position and fail without
 * consuming the rest. It then checks the calendar with std::chrono before handing the fields to
 * mktime.
 */
#include "platform/clock.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/text.hpp"

namespace ferry {
namespace {

// Reads `min_digits` to `max_digits` decimal digits at `pos`.
bool read_number(std::string_view text, size_t& pos, int min_digits, int max_digits, int& value) {
  // Greedy up to max_digits. In "2024-1-05" the year takes four digits, then the month stops at
  // '-' after one digit with value 1.
  int digits = 0;
  value = 0;
  while (pos < text.size() && digits < max_digits && is_ascii_digit(text[pos])) {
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
  // nanosleep writes the remaining time back into left, so each retry after EINTR sleeps only what
  // is left.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

bool sleep_seconds_unless(long long seconds, const std::function<bool()>& stop) {
  if (!stop) {
    sleep_seconds(seconds);
    return true;
  }
  using namespace std::chrono;
  // A negative length is clamped to zero: stop is checked once, then the call returns true.
  const auto deadline = steady_clock::now() + duration<long long>(std::max(seconds, 0LL));
  while (true) {
    if (stop()) return false;
    auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return true;
    // For one second without a stop, this makes about ten slices. The deadline, not the count,
    // decides the end, so a slice cut short by a signal just loops.
    auto slice = std::min<steady_clock::duration>(left, milliseconds(100));
    auto ns = duration_cast<nanoseconds>(slice).count();
    timespec pause{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&pause, nullptr);  // a signal ends the slice early; the loop looks again
  }
}

std::optional<long long> parse_local_time(std::string_view text) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_number(text, pos, 4, 4, year) || !expect(text, pos, '-') ||
      !read_number(text, pos, 1, 2, month) || !expect(text, pos, '-') ||
      !read_number(text, pos, 1, 2, day)) {
    return std::nullopt;
  }
  size_t blank = pos;
  while (pos < text.size() && is_c_space(text[pos])) ++pos;
  // At least one white-space character must separate date and time. In "2024-1-53:04:05" the day
  // reads 53 and parsing fails here.
  if (pos == blank) return std::nullopt;
  if (!read_number(text, pos, 1, 2, hour) || !expect(text, pos, ':') ||
      !read_number(text, pos, 1, 2, minute) || !expect(text, pos, ':') ||
      !read_number(text, pos, 1, 2, second) || pos != text.size()) {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                      std::chrono::day{static_cast<unsigned>(day)}};
  // date.ok() rejects dates such as February 30, and judges February 29 by the year given.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // the time-zone rules decide
  errno = 0;
  std::time_t seconds = std::mktime(&local);
  // -1 is also a real result, one second before the epoch. errno was cleared first, so only -1
  // together with a set errno counts as failure.
  if (seconds == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<long long>(seconds);
}

std::optional<long> local_utc_offset(long long seconds) {
  auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return std::nullopt;
  // tm_gmtoff is the offset in seconds east of UTC that localtime_r filled in for that instant,
  // daylight saving included.
  return local.tm_gmtoff;
}

}  // namespace ferry
