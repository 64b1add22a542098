#include "platform/http/detail/content_decoding.hpp"

#include <zlib.h>

#include <string>
#include <vector>

namespace ferry::http {
namespace {

std::string lower_trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  std::size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(blanks);
  std::string out(text.substr(begin, end - begin + 1));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// gzip and deflate through zlib. A "deflate" body may come as a zlib stream (as it should) or as
// bare deflate data (as some servers send it); the first failure before any output decides.
class ZlibDecoder final : public BodyDecoder {
 public:
  explicit ZlibDecoder(std::string name) : name_(std::move(name)) {
    init(MAX_WBITS + 32);  // a zlib or a gzip header, whichever the data begins with
  }
  ~ZlibDecoder() override { inflateEnd(&z_); }
  ZlibDecoder(const ZlibDecoder&) = delete;
  ZlibDecoder& operator=(const ZlibDecoder&) = delete;

  bool feed(std::string_view bytes, const Sink& sink) override {
    if (ended_ || bytes.empty()) return true;  // bytes after the end of the stream are ignored
    if (!produced_ && name_ == "deflate" && !raw_) head_.append(bytes);
    return inflate_into(bytes, sink);
  }

  void finish() override {
    if (started_ && !ended_) {
      throw DecodeError("the reply's " + name_ +
                        " data breaks off before its end (the body is cut off)");
    }
  }

 private:
  void init(int window_bits) {
    z_ = z_stream{};
    if (inflateInit2(&z_, window_bits) != Z_OK) {
      throw DecodeError("cannot undo the reply's " + name_ + " encoding (zlib failed to start)");
    }
  }

  bool inflate_into(std::string_view bytes, const Sink& sink) {
    started_ = true;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    bool full = false;  // the last call filled the buffer: zlib may hold more output
    while (!ended_ && (z_.avail_in > 0 || full)) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer_);
      z_.avail_out = sizeof buffer_;
      int rc = inflate(&z_, Z_NO_FLUSH);
      std::size_t made = sizeof buffer_ - z_.avail_out;
      full = z_.avail_out == 0;
      if (rc == Z_DATA_ERROR && !produced_ && name_ == "deflate" && !raw_) {
        // No zlib header: bare deflate data. Start again from the first byte.
        raw_ = true;
        inflateEnd(&z_);
        init(-MAX_WBITS);
        std::string head = std::move(head_);
        return inflate_into(head, sink);
      }
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc == Z_BUF_ERROR) {
        if (made == 0) break;  // needs more input
      } else if (rc != Z_OK) {
        throw DecodeError("the reply's " + name_ + " data is corrupt" +
                          (z_.msg != nullptr ? std::string(" (") + z_.msg + ")" : std::string()));
      }
      if (made > 0) {
        produced_ = true;
        head_.clear();
        if (!sink(std::string_view(buffer_, made))) return false;
      }
    }
    return true;
  }

  std::string name_;
  z_stream z_{};
  bool started_ = false;
  bool produced_ = false;
  bool ended_ = false;
  bool raw_ = false;
  std::string head_;  // a deflate body's bytes until it has given output, for a restart
  char buffer_[64 * 1024];
};

// Codings applied one after another ("gzip, deflate"), undone in the reverse order: each stage's
// output is the next one's input.
class ChainDecoder final : public BodyDecoder {
 public:
  explicit ChainDecoder(std::vector<std::unique_ptr<BodyDecoder>> stages)
      : stages_(std::move(stages)) {}

  bool feed(std::string_view bytes, const Sink& sink) override { return feed_from(0, bytes, sink); }

  void finish() override {
    for (auto& stage : stages_) stage->finish();
  }

 private:
  bool feed_from(std::size_t i, std::string_view bytes, const Sink& sink) {
    if (i + 1 == stages_.size()) return stages_[i]->feed(bytes, sink);
    return stages_[i]->feed(
        bytes, [&](std::string_view decoded) { return feed_from(i + 1, decoded, sink); });
  }

  std::vector<std::unique_ptr<BodyDecoder>> stages_;
};

}  // namespace

std::unique_ptr<BodyDecoder> BodyDecoder::for_encoding(std::string_view content_encoding) {
  std::vector<std::string> codings;
  std::size_t start = 0;
  while (start <= content_encoding.size()) {
    std::size_t comma = content_encoding.find(',', start);
    if (comma == std::string_view::npos) comma = content_encoding.size();
    std::string coding = lower_trimmed(content_encoding.substr(start, comma - start));
    if (!coding.empty() && coding != "identity")
      codings.push_back(coding == "x-gzip" ? "gzip" : coding);
    start = comma + 1;
  }
  if (codings.empty()) return nullptr;
  std::vector<std::unique_ptr<BodyDecoder>> stages;
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    if (*it != "gzip" && *it != "deflate") {
      throw DecodeError("the reply's content encoding '" + std::string(content_encoding) +
                        "' is not one that ferry undoes (it asks for " + kAcceptedEncodings + ")");
    }
    stages.push_back(std::make_unique<ZlibDecoder>(*it));
  }
  if (stages.size() == 1) return std::move(stages.front());
  return std::make_unique<ChainDecoder>(std::move(stages));
}

}  // namespace ferry::http
