// The pages that cost the HTML parser most, which html_fuzz leaves to this target so that it
// stays fast: deep nesting, and pages that the HTML layer first parses in a child process.
//   - An input of at most 48 bytes (decoded to UTF-8 as a reply's text would be) stands for a
//     page that repeats it 6000 times: deep nesting of whatever markup it holds, past the limit
//     of open elements for most markup.
//   - A longer input is a page as it is (the seeds: deep and reopened elements, unclosed list
//     items, a CDATA section in a table).
// Either way the parse gives a document or fails with ParseError (too deep, past the parser's
// allocation budget, or a page the parser would abort on); it never crashes, hangs or runs out
// of memory. A parsed page is read as the migration reads it. Each input costs tens of
// milliseconds: this target runs some tens of inputs a second.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/html/html.hpp"
#include "platform/http/charset.hpp"

namespace {

constexpr std::size_t kPiece = 48;
constexpr int kRepeats = 6000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text =
      ferry::http::decode_to_utf8(std::string(reinterpret_cast<const char*>(data), size), "");
  if (text.empty()) return 0;
  if (text.size() <= kPiece) {
    std::string deep;
    deep.reserve(text.size() * kRepeats);
    for (int i = 0; i < kRepeats; ++i) deep += text;
    text = std::move(deep);
  }
  try {
    ferry::html::Document page = ferry::html::Document::parse(std::move(text));
    for (const auto& span : page.select("h3.post_subject > span")) (void)span.text();
    if (auto article = page.first("div", "class", "post_article")) (void)article->outer_html();
  } catch (const ferry::html::ParseError&) {
  }
  return 0;
}
