#pragma once
// Console lines: UTF-8 text on standard output, one message a line, flushed at once so that
// the lines keep their order with the error stream and survive an interruption.

#include <iostream>
#include <string_view>

namespace ferry::console {

inline void line(std::string_view text) {
  std::cout << text << '\n';
  std::cout.flush();
}

}  // namespace ferry::console
