#include "community/download.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/owned.hpp"
#include "settings/runtime.hpp"

namespace ferry::community {
void download(const std::string& url, const std::string& file_name) {
  File file(std::fopen(file_name.c_str(), "wb"));
  if (!file) {
    throw std::runtime_error("cannot create '" + file_name + "': " + std::strerror(errno));
  }
  try {
    http_client().get_to_file(url, file.get());
  } catch (...) {
    // A body cut off half-way is no medium: leave the file empty, as if nothing came.
    std::fflush(file.get());
    if (ftruncate(fileno(file.get()), 0) != 0) {
      // The original failure says more than this one.
    }
    throw;
  }
  if (std::fclose(file.release()) != 0) {
    throw std::runtime_error("cannot write '" + file_name + "': " + std::strerror(errno));
  }
}

}  // namespace ferry::community
