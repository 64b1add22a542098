// Parsing a page and reading it as the article migration does: title, time of posting, the
// article element serialised. The input is decoded to UTF-8 as a reply's text would be.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/html.hpp"
#include "platform/text_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  ferry::html::Document page = ferry::html::Document::parse(ferry::http::decode_to_utf8(bytes, ""));
  for (const auto& span : page.select("h3.post_subject > span")) (void)span.text();
  for (const auto& span : page.select_children("div", "post_author", "span")) (void)span.text();
  for (const auto& image : page.all("img", "class", "x")) (void)image.attribute("src");
  if (auto article = page.first("div", "class", "post_article")) {
    std::string html = article->outer_html();
    (void)article->text();
    (void)article->has_class("fr-view");
    // The serialised body parses again (it is what the blog receives).
    ferry::html::Document again = ferry::html::Document::parse(html);
    (void)again.first("div", "class", "post_article");
  }
  return 0;
}
