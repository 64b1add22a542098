/*
 * Wraps a libcrypto EVP digest context in a private State, so the header needs no OpenSSL types.
 * Every libcrypto call that fails becomes a ferry::Error of kind system.
 */
#include "platform/text/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/error.hpp"
#include "platform/text/text.hpp"

namespace ferry::text {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  // The context goes with the State. This holds even when the constructor throws after making it,
  // because state_ is already built.
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw Error(Kind::system, "SHA-256: the digest cannot be set up (libcrypto)");
  }
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  // Zero bytes never reach libcrypto, so a null pointer with size 0 is accepted.
  if (size > 0 && EVP_DigestUpdate(state_->context, data, size) != 1) {
    throw Error(Kind::system, "SHA-256: the digest cannot take more bytes (libcrypto)");
  }
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) {
    throw Error(Kind::system, "SHA-256: the digest cannot be finished (libcrypto)");
  }
  std::string out;
  out.reserve(2 * length);
  // Each digest byte gives two lower-case digits: SHA-256's 32 bytes give 64.
  for (unsigned int i = 0; i < length; ++i) append_lower_hex(out, digest[i], 2);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

}  // namespace ferry::text
