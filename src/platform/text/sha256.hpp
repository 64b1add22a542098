#pragma once
// SHA-256 digests (OpenSSL's libcrypto), fed piece by piece as a file is written.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ferry::text {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything fed, as 64 lower-case hex digits. Ends the digest: feed no more.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of `bytes` in lower-case hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace ferry::text
