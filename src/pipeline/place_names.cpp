/*
 * Maps an address to file-name text byte by byte; "host:8080/a b" with separator '_' gives
 * "host_8080_a_b". Each byte of a multi-byte character becomes its own '_'.
 */
#include "pipeline/place_names.hpp"

#include "platform/text/text.hpp"

namespace ferry::pipeline {

std::string place_name(std::string_view address, char separator) {
  std::string name;
  name.reserve(address.size());
  for (char c : address) {
    if (c == ':' || c == '/') {
      name += separator;
    } else if (text::is_ascii_alnum(c) || c == '.' || c == '-' || c == '_') {
      name += c;
    } else {
      name += '_';
    }
  }
  return name;
}

}  // namespace ferry::pipeline
