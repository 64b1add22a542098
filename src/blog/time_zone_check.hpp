#pragma once
// The Open API is given the time of posting as the wall clock the site showed (Korean time,
// UTC+09:00) read in the machine's local time (destination.hpp): on a machine whose local time
// is another, every post would be dated hours off. This says so, once a run, before anything of
// the first such article is sent.

#include <optional>
#include <string>

namespace ferry::blog {

// The warning line (without "ferry: warning: ") for an article whose time of posting, read as
// local time, is `timestamp` seconds since the Unix epoch; nothing when the local offset then is
// UTC+09:00, or cannot be told.
std::optional<std::string> time_zone_warning(long long timestamp);

// Warns on standard error, at the first article that calls for it, and never again.
class TimeZoneCheck {
 public:
  // `timestamp` as time_zone_warning takes it.
  void check(long long timestamp);

 private:
  bool warned_ = false;
};

}  // namespace ferry::blog
