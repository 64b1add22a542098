// Parsing a page and reading it as the article migration does: title, time of posting, the
// article element serialised. The input is decoded to UTF-8 as a reply's text would be. Deep
// nesting is fed too (see below): it must fail with ParseError, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/html/html.hpp"
#include "platform/http/charset.hpp"

namespace {

// A page that is not parsed (nested too deep, or one the parser would abort on) fails with
// ParseError; nothing else may happen.
std::optional<ferry::html::Document> parse(std::string text) {
  try {
    return ferry::html::Document::parse(std::move(text));
  } catch (const ferry::html::ParseError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text = ferry::http::decode_to_utf8(bytes, "");
  // A short input also stands for a page that repeats it thousands of times: deep nesting of
  // whatever markup it holds.
  if (!text.empty() && text.size() <= 48) {
    std::string deep;
    deep.reserve(text.size() * 6000);
    for (int i = 0; i < 6000; ++i) deep += text;
    (void)parse(std::move(deep));
  }
  std::optional<ferry::html::Document> parsed = parse(std::move(text));
  if (!parsed) return 0;
  const ferry::html::Document& page = *parsed;
  for (const auto& span : page.select("h3.post_subject > span")) (void)span.text();
  for (const auto& span : page.select_children("div", "post_author", "span")) (void)span.text();
  for (const auto& image : page.all("img", "class", "x")) (void)image.attribute("src");
  if (auto article = page.first("div", "class", "post_article")) {
    std::string html = article->outer_html();
    (void)article->text();
    (void)article->has_class("fr-view");
    // The serialised body parses again (it is what the blog receives).
    if (auto again = parse(html)) (void)again->first("div", "class", "post_article");
  }
  return 0;
}
