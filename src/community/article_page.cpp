#include "community/article_page.hpp"

#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/clock.hpp"
#include "platform/html.hpp"

namespace ferry::community {
namespace {

constexpr std::string_view kModifiedLabel = "수정일 ";

// The white space trimmed around the time text: ASCII's, and the Unicode blanks a page may use
// (no-break space, ideographic space and the like).
size_t space_at(std::string_view text, size_t pos) {
  static constexpr std::string_view wide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  char c = text[pos];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
  for (std::string_view w : wide) {
    if (text.substr(pos, w.size()) == w) return w.size();
  }
  return 0;
}

std::string_view trim(std::string_view text) {
  size_t n = 0;
  while (!text.empty() && (n = space_at(text, 0)) > 0) text.remove_prefix(n);
  // Trailing: step back over whole characters.
  bool trimmed = true;
  while (!text.empty() && trimmed) {
    trimmed = false;
    for (size_t len = 1; len <= 3 && len <= text.size(); ++len) {
      size_t pos = text.size() - len;
      if (space_at(text, pos) == len) {
        text.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

}  // namespace

ArticleRecord read_article(const settings::Context& context, const std::string& article_url) {
  std::string text;
  {
    http::Response reply = context.http().get(article_url, context.headers());
    text = reply.text();
  }  // the raw body goes before the page's tree is built, which is what weighs most
  return parse_article(std::move(text), article_url);
}

ArticleRecord parse_article(std::string page_text, const std::string& article_url) {
  std::string where = "the article page " + http::redact(article_url);
  std::optional<html::Document> parsed;
  try {
    parsed.emplace(html::Document::parse(std::move(page_text)));
  } catch (const html::ParseError& e) {
    throw std::runtime_error(where + ": " + e.what());
  }
  const html::Document& page = *parsed;

  ArticleRecord record;
  auto titles = page.select_children("h3", "post_subject", "span");
  if (titles.size() > 2) {
    throw std::runtime_error(where + " has " + std::to_string(titles.size()) +
                             " title spans (h3.post_subject > span); expected one or two");
  }
  if (!titles.empty()) record.title = titles.back().text();
  if (record.title.empty()) {
    throw std::runtime_error(where + " has no title (h3.post_subject > span), or an empty one");
  }

  auto times = page.select_children("div", "post_author", "span");
  if (times.empty()) {
    throw std::runtime_error(where + " has no time of posting (div.post_author > span)");
  }
  std::string time_text = times.front().text();
  std::string_view when(time_text);
  when = when.substr(0, when.find(kModifiedLabel));
  when = trim(when);
  std::optional<long long> seconds = parse_local_time(when);
  if (!seconds) {
    throw std::runtime_error(where + ": the time of posting '" + std::string(when) +
                             "' is not a valid local time of the form YYYY-MM-DD HH:MM:SS");
  }
  record.timestamp = static_cast<double>(*seconds);

  auto article = page.first("div", "class", "post_article");
  if (!article) {
    throw std::runtime_error(where + " has no article body (div.post_article)");
  }
  record.content = article->outer_html();
  return record;
}

}  // namespace ferry::community
