#pragma once
// A secret text (a password) that overwrites its bytes when it goes.

#include <string.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace ferry::secrets {

// Its buffer is allocated once, on the heap, with room for the capacity given, and never grows:
// no copy of the bytes is left behind by a reallocation or a move, and what it holds is wiped
// when it is destroyed or assigned over. Move-only.
class Secret {
 public:
  Secret() = default;
  // An empty secret with room for `capacity` bytes.
  explicit Secret(size_t capacity) : capacity_(capacity) {
    // Beyond the short-string buffer, so that a move hands the buffer over instead of copying.
    value_.reserve(std::max<size_t>(capacity, 32));
  }
  ~Secret() { wipe(); }
  Secret(Secret&& other) noexcept
      : value_(std::move(other.value_)), capacity_(std::exchange(other.capacity_, 0)) {
    other.value_.clear();
  }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe();
      value_ = std::move(other.value_);
      capacity_ = std::exchange(other.capacity_, 0);
      other.value_.clear();
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // Appends one byte; false (and nothing changes) when the secret is full.
  bool push_back(char c) {
    if (value_.size() >= capacity_) return false;
    value_.push_back(c);
    return true;
  }
  // Removes the last byte, overwriting it.
  void pop_back() {
    if (value_.empty()) return;
    value_.back() = '\0';
    value_.pop_back();
  }
  bool empty() const { return value_.empty(); }
  size_t size() const { return value_.size(); }
  size_t capacity() const { return capacity_; }
  char back() const { return value_.back(); }
  // The text, for the calls that take one; whoever copies it wipes the copy.
  const std::string& str() const { return value_; }

  // Overwrites the bytes and empties the secret; its room stays.
  void wipe() {
    if (!value_.empty()) explicit_bzero(value_.data(), value_.size());
    value_.clear();
  }

 private:
  std::string value_;
  size_t capacity_ = 0;
};

}  // namespace ferry::secrets
