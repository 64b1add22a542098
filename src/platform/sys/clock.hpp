#pragma once
// Time: sleeping, and reading a local date and time strictly.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ferry::sys {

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

// An offset from UTC, in seconds east, as RFC 3339 writes it: "+09:00", "-03:30", "+00:00"
// (whole minutes; seconds beyond them are dropped).
std::string utc_offset_text(long long seconds);

// Korean time: Asia/Seoul has kept a fixed UTC+09:00, without daylight saving time, since 1988,
// so a time of posting the site shows in it is read and written with that one offset, whatever
// the machine's zone. Written out, it is utc_offset_text(kSeoulOffsetSeconds): "+09:00".
inline constexpr long long kSeoulOffsetSeconds = 9 * 3600;

// Reads "YYYY-M-D H:M:S" as parse_local_time does, as a time in Korea (UTC+09:00), whatever
// the system's zone. Returns the seconds since the Unix epoch.
std::optional<long long> parse_seoul_time(std::string_view text);

// `seconds` since the Unix epoch as Korean time in RFC 3339: "2019-07-14T09:30:00+09:00".
std::string seoul_rfc3339(long long seconds);

// The wall clock that Korean time shows at `seconds` since the Unix epoch, read back in the
// machine's local time (as parse_local_time reads it): the same instant where the local time is
// Korean time, hours off elsewhere. `seconds` itself when the local time cannot tell.
long long seoul_wall_clock_as_local(long long seconds);

}  // namespace ferry::sys
