#pragma once
// Small owners: a file descriptor and a C stream closed with their owner, and texts that hold a
// secret overwritten before they go.

#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ferry::sys {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// A C stream, closed when its owner goes.
using File = std::unique_ptr<std::FILE, FileCloser>;

// A file descriptor, closed when its owner goes unless released. Move-only; -1 holds none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up to the caller, who closes it from then on.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Overwrites `secret` and empties it, so that it does not linger in freed memory.
inline void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());  // not left out as a dead store
  secret.clear();
}

// A text that may hold a secret (an address with an access token, a form body with a password),
// wiped when it goes.
struct WipedText {
  std::string text;
  WipedText() = default;
  explicit WipedText(std::string value) : text(std::move(value)) {}
  ~WipedText() { wipe(text); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
};

// Name/value pairs (a sign-in form) whose values are wiped when they go.
struct WipedFields {
  std::vector<std::pair<std::string, std::string>> fields;
  WipedFields() = default;
  ~WipedFields() {
    for (auto& field : fields) wipe(field.second);
  }
  WipedFields(const WipedFields&) = delete;
  WipedFields& operator=(const WipedFields&) = delete;
};

}  // namespace ferry::sys
