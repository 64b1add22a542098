#pragma once
// Numbers of bytes as people read them. Two forms, for two uses: a limit is told exactly, in
// the largest unit that divides it; an amount that changes as it is shown (a transfer's
// progress) is rounded to one decimal.

#include <cstdint>
#include <string>

namespace ferry::text {

// `bytes` exactly, in the largest binary unit that divides it: "64 MiB", "1 KiB", "2 GiB",
// "1000 bytes".
std::string exact_size_text(std::uint64_t bytes);

// `bytes` rounded to one decimal in the largest binary unit it reaches (up to TiB): "512 B",
// "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string rounded_size_text(std::uint64_t bytes);

}  // namespace ferry::text
