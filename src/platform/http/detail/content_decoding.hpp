#pragma once
// Undoing a reply's content encoding as its bytes arrive, so that a body cut off inside its
// compressed stream is told from a whole one (libcurl's own decoders take both alike).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ferry::http {

// The content encodings the client offers and undoes: the value of its Accept-Encoding header.
inline constexpr const char* kAcceptedEncodings = "gzip, deflate";

// A body that cannot be decoded: an encoding the client does not undo, corrupt or cut-off data.
// Its request failed as a broken connection would: kind network.
struct DecodeError : ferry::Error {
  explicit DecodeError(const std::string& message) : ferry::Error(Kind::network, message) {}
};

class BodyDecoder {
 public:
  // Takes decoded bytes; returns false to stop the transfer.
  using Sink = std::function<bool(std::string_view)>;

  // The decoder for a Content-Encoding header value such as "gzip" or "deflate, gzip" (names in
  // any case, "identity" ignored, "x-gzip" taken as gzip; several codings undone in reverse
  // order); nothing for a body that is not encoded. Throws DecodeError for an encoding other
  // than gzip and deflate.
  static std::unique_ptr<BodyDecoder> for_encoding(std::string_view content_encoding);

  virtual ~BodyDecoder() = default;

  // Decodes the next bytes of the body into `sink`. Returns false when the sink stopped;
  // throws DecodeError for data that is not the declared encoding.
  virtual bool feed(std::string_view bytes, const Sink& sink) = 0;
  // Throws DecodeError when the body ended inside its compressed stream.
  virtual void finish() = 0;
};

}  // namespace ferry::http
