#pragma once
// Time: sleeping, and reading a local date and time strictly.

#include <functional>
#include <optional>
#include <string_view>

namespace ferry {

// Sleeps `seconds` (not negative) whole seconds, resuming after signals.
void sleep_seconds(long long seconds);

// Sleeps like `sleep_seconds`, in slices of at most 100 ms, and ends early once `stop` returns
// true (checked before each slice, so a stop asked for by a signal handler ends the sleep within
// a slice). Returns false when it ended early.
bool sleep_seconds_unless(long long seconds, const std::function<bool()>& stop);

// Reads "YYYY-M-D H:M:S" strictly: a four-digit year; month, day, hour, minutes and seconds
// of one or two digits; any run of white space between date and time; nothing before or
// after; a real calendar date; hour 0-23, minutes 0-59, seconds 0-59. Returns the seconds
// since the Unix epoch of that local time under the system's time-zone rules, or nothing
// when the text does not match or the time cannot be converted.
std::optional<long long> parse_local_time(std::string_view text);

// The offset from UTC, in seconds east, of the local time at `seconds` since the Unix epoch
// under the system's time-zone rules; nothing when the time cannot be converted.
std::optional<long> local_utc_offset(long long seconds);

}  // namespace ferry
