// The blog service's replies as the client reads them: the attachment reply's replacer, the
// post reply's address, the category list. Each either yields its value or, for the category
// list, fails with a runtime_error naming what is missing; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "blog/replies.hpp"
#include "platform/http/charset.hpp"
#include "platform/json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::ostringstream sink;
  static std::streambuf* quiet = std::cout.rdbuf(sink.rdbuf());  // the category lines
  (void)quiet;
  sink.str("");
  std::string text =
      ferry::http::decode_to_utf8(std::string(reinterpret_cast<const char*>(data), size), "");
  std::optional<nlohmann::json> document = ferry::json::read(text);
  if (document && !document->is_discarded()) {
    (void)ferry::blog::replacer_of(*document);
    (void)ferry::json::dump(*document);
  }
  (void)ferry::blog::post_url_of(text);
  try {
    (void)ferry::blog::read_category_list(text);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
