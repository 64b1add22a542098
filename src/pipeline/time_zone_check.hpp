#pragma once
// The community site shows times of posting in Korean time (UTC+09:00) without saying so, and
// they are read in the machine's local time (platform/clock.hpp): on a machine whose local time
// is another, every post would be dated hours off. This says so, once a run, before anything of
// the first such article is sent.

#include <optional>
#include <string>

#include "community/article_page.hpp"

namespace ferry::pipeline {

// The warning line (without "ferry: warning: ") for an article whose time of posting, read as
// local time, is `timestamp` seconds since the Unix epoch; nothing when the local offset then is
// UTC+09:00, or cannot be told.
std::optional<std::string> time_zone_warning(long long timestamp);

// Warns on standard error, at the first article that calls for it, and never again.
class TimeZoneCheck {
 public:
  void check(const community::ArticleRecord& article);

 private:
  bool warned_ = false;
};

}  // namespace ferry::pipeline
