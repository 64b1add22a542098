// Parsing a page and reading it as the article migration does: title, time of posting, the
// article element serialised. The input is decoded to UTF-8 as a reply's text would be.
//
// The pages that cost the parser most are html_nesting_fuzz's, so that this target runs
// thousands of inputs a second: deep nesting (a short piece repeated thousands of times, and
// the deep seeds), and pages holding "<![CDATA[", which the HTML layer first parses in a child
// process of its own (a fork of this whole instrumented process each time).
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
  if (text.find("<![CDATA[") != std::string::npos) return 0;  // html_nesting_fuzz's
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
