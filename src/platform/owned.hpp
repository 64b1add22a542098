#pragma once
// Small owners: a C stream closed with its owner, and a secret overwritten before it goes.

#include <cstdio>
#include <memory>
#include <string>

namespace ferry {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// A C stream, closed when its owner goes.
using File = std::unique_ptr<std::FILE, FileCloser>;

// Overwrites `secret` and empties it, so that it does not linger in freed memory.
inline void wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
  secret.clear();
}

}  // namespace ferry
