/*
 * Compares the machine's local UTC offset at a given instant with the site's fixed offset and
 * words a warning when the two differ. TimeZoneCheck issues that warning through console::warning
 * at most once for each object. The two helpers format the offsets and the size of the gap.
 */
#include "blog/time_zone_check.hpp"

#include <cstdlib>

#include "platform/console/console.hpp"
#include "platform/sys/clock.hpp"

namespace ferry::blog {
namespace {

constexpr long kSiteOffset = sys::kSeoulOffsetSeconds;

// "UTC+09:00", "UTC-03:30".
std::string offset_text(long offset) { return "UTC" + sys::utc_offset_text(offset); }

// "9 hours", "1 hour", "5 h 30 min".
std::string span_text(long seconds) {
  // The sign is dropped here and the caller adds "later" or "earlier". 19800 s gives 330 min,
  // which is "5 h 30 min"; 3600 s gives "1 hour"; 32400 s gives "9 hours".
  long minutes = std::labs(seconds) / 60;
  if (minutes % 60 != 0) {
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
  }
  return std::to_string(minutes / 60) + (minutes == 60 ? " hour" : " hours");
}

}  // namespace

std::optional<std::string> time_zone_warning(long long timestamp) {
  std::optional<long> offset = sys::local_utc_offset(timestamp);
  // An offset that cannot be determined gives no warning at all.
  if (!offset || *offset == kSiteOffset) return std::nullopt;
  // A text read with an offset smaller than the site's names a later instant than it meant.
  long shift = kSiteOffset - *offset;
  return "the local time here is " + offset_text(*offset) +
         " at the article's time of posting, not Korean time (" + offset_text(kSiteOffset) +
         ") that the site shows: "
         "read as local time, the posts would be dated " +
         span_text(shift) + (shift > 0 ? " later" : " earlier") +
         " than on the site; run ferry with the time zone set, e.g. TZ=Asia/Seoul ferry migrate "
         "…";
}

void TimeZoneCheck::check(long long timestamp) {
  if (warned_) return;
  std::optional<std::string> warning = time_zone_warning(timestamp);
  if (!warning) return;
  // Set only when a warning is actually produced, so articles whose offset matches keep being
  // checked until one does not.
  warned_ = true;
  console::warning(*warning);
}

}  // namespace ferry::blog
