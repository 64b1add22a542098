/*
 * Formats byte counts two ways. The exact form picks the largest of GiB, MiB and KiB that divides
 * the count. The rounded form divides by 1024 until the value is under 1024 or has reached TiB.
 */
#include "platform/text/sizes.hpp"

#include <cstdio>
#include <iterator>

namespace ferry::text {

std::string exact_size_text(std::uint64_t bytes) {
  // 0 fails every >= test and gives "0 bytes"; 1536 is no multiple of 1024 and gives "1536 bytes".
  if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) {
    return std::to_string(bytes >> 30) + " GiB";
  }
  if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string rounded_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Values past 1024 TiB stay in TiB: 2^52 bytes gives "4096.0 TiB".
  while (value >= 1024 && unit + 1 < std::size(units)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace ferry::text
