#include "community/article_page.hpp"

#include <optional>
#include <utility>

#include "platform/error.hpp"
#include "platform/html/html.hpp"
#include "platform/sys/clock.hpp"
#include "platform/text/text.hpp"

namespace ferry::community {
namespace {

constexpr std::string_view kModifiedLabel = "수정일 ";

}  // namespace

ArticleRecord read_article(const settings::Context& context, const std::string& article_url) {
  std::string text;
  {
    http::Response reply = context.http().get(article_url, context.headers());
    text = reply.take_text();
  }  // the raw body goes before the page's tree is built, which is what weighs most
  return parse_article(std::move(text), article_url);
}

ArticleRecord parse_article(std::string page_text, const std::string& article_url) {
  std::string where = "the article page " + secrets::redact(article_url);
  std::optional<html::Document> parsed;
  try {
    parsed.emplace(html::Document::parse(std::move(page_text)));
  } catch (const html::ParseError& e) {
    throw Error(e.kind(), where + ": " + e.what());
  }
  const html::Document& page = *parsed;

  ArticleRecord record;
  auto titles = page.select_children("h3", "post_subject", "span");
  if (titles.size() > 2) {
    throw Error(Kind::page, where + " has " + std::to_string(titles.size()) +
                                " title spans (h3.post_subject > span); expected one or two");
  }
  if (!titles.empty()) record.title = titles.back().text();
  if (record.title.empty()) {
    throw Error(Kind::page, where + " has no title (h3.post_subject > span), or an empty one");
  }

  auto times = page.select_children("div", "post_author", "span");
  if (times.empty()) {
    throw Error(Kind::page, where + " has no time of posting (div.post_author > span)");
  }
  std::string time_text = times.front().text();
  std::string_view when(time_text);
  when = when.substr(0, when.find(kModifiedLabel));
  when = text::trim_unicode_space(when);
  std::optional<long long> seconds = sys::parse_local_time(when);
  if (!seconds) {
    throw Error(Kind::page, where + ": the time of posting '" + std::string(when) +
                                "' is not a valid local time of the form YYYY-MM-DD HH:MM:SS");
  }
  record.timestamp = static_cast<double>(*seconds);
  record.posted = std::string(when);

  auto article = page.first("div", "class", "post_article");
  if (!article) {
    throw Error(Kind::page, where + " has no article body (div.post_article)");
  }
  record.content = article->outer_html();
  return record;
}

}  // namespace ferry::community
