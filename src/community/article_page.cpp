/*
 * Turns a community article address and its page into a pipeline::Article. identify takes the
 * board and number from the address path and builds the article's key from them. read_article
 * fetches the page and stops early on 404 and 410. parse_article builds the HTML tree and reads
 * the title, the time of posting and the body element, whose tag and class come from the
 * body_markup record stored with the article. Every failure is an Error that names the redacted
 * address.
 */
#include "community/article_page.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "community/markup.hpp"
#include "platform/error.hpp"
#include "platform/html/html.hpp"
#include "platform/secrets/redaction.hpp"
#include "platform/sys/clock.hpp"
#include "platform/text/text.hpp"

namespace ferry::community {
namespace {

constexpr std::string_view kModifiedLabel = "수정일 ";

struct BoardAndNumber {
  std::string board, number;
};

// An empty text passes; callers check for emptiness separately.
bool all_of(std::string_view text, bool (*ok)(char)) {
  for (char c : text) {
    if (!ok(c)) return false;
  }
  return true;
}

bool is_board_char(char c) { return text::is_ascii_alnum(c) || c == '_' || c == '-'; }
bool is_digit_char(char c) { return text::is_ascii_digit(c); }

std::optional<BoardAndNumber> read_address(const std::string& url) {
  std::string_view path = url;
  std::size_t scheme = path.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  path.remove_prefix(scheme + 3);
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  path.remove_prefix(slash);
  path = path.substr(0, path.find_first_of("?#"));
  std::vector<std::string_view> segments;
  for (std::size_t at = 0; at < path.size();) {
    std::size_t next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    // Empty segments from doubled or trailing slashes are skipped, so "/board/free/123/" still
    // matches.
    if (next > at) segments.push_back(path.substr(at, next - at));
    at = next + 1;
  }
  // Only the first "board" segment that has two segments after it is tried; if those fail the
  // checks, nothing is returned and no later "board" is looked for.
  for (std::size_t i = 0; i + 2 < segments.size(); ++i) {
    if (segments[i] != "board") continue;
    std::string_view board = segments[i + 1], number = segments[i + 2];
    if (board.empty() || board.size() > 64 || !all_of(board, is_board_char)) return std::nullopt;
    if (number.empty() || number.size() > 20 || !all_of(number, is_digit_char)) {
      return std::nullopt;
    }
    // The number must be the last segment: "/board/free/123/edit" yields nothing.
    if (i + 3 != segments.size()) return std::nullopt;
    return BoardAndNumber{std::string(board), std::string(number)};
  }
  return std::nullopt;
}

}  // namespace

pipeline::ArticleId identify(const std::string& article_url) {
  // The address is kept unchanged; when it cannot be read, board and number stay empty and the key
  // is built from them as they are.
  pipeline::ArticleId id{article_url, {}, {}};
  if (std::optional<BoardAndNumber> found = read_address(article_url)) {
    id.board = std::move(found->board);
    id.number = std::move(found->number);
  }
  id.key = article_key(id.board, id.number);
  return id;
}

pipeline::Article read_article(const settings::Context& context, const std::string& article_url) {
  std::string text;
  {
    http::Response reply = context.http().get(article_url, context.headers());
    // Other statuses are not checked here; their pages go on to be parsed like any other page.
    if (reply.status == 404 || reply.status == 410) {
      // The site's own page for an article it does not show: no title to look for in it.
      throw Error(Kind::reply, "the article page " + secrets::redact(article_url) +
                                   ": the site answered " + std::to_string(reply.status) +
                                   ": deleted, or not an article of yours?");
    }
    // take_text moves the body out of the reply, so the reply holds no second copy when it goes
    // out of scope.
    text = reply.take_text();
  }  // the raw body goes before the page's tree is built, which is what weighs most
  return parse_article(std::move(text), article_url);
}

pipeline::Article parse_article(std::string page_text, const std::string& article_url) {
  std::string where = "the article page " + secrets::redact(article_url);
  std::optional<html::Document> parsed;
  try {
    // Held in an optional because the document comes into being only through parse, which may
    // throw; a ParseError is rethrown with its own kind and the page's name.
    parsed.emplace(html::Document::parse(std::move(page_text)));
  } catch (const html::ParseError& e) {
    throw Error(e.kind(), where + ": " + e.what());
  }
  const html::Document& page = *parsed;

  pipeline::Article record;
  record.id = identify(article_url);
  auto titles = page.select_children("h3", "post_subject", "span");
  if (titles.size() > 2) {
    throw Error(Kind::page, where + " has " + std::to_string(titles.size()) +
                                " title spans (h3.post_subject > span); expected one or two");
  }
  // One or two spans are accepted and the last one is taken as the title; if it has no text, that
  // fails just as a missing title does.
  if (!titles.empty()) record.title = titles.back().text();
  if (record.title.empty()) {
    throw Error(Kind::page, where + " has no title (h3.post_subject > span), or an empty one");
  }

  auto times = page.select_children("div", "post_author", "span");
  if (times.empty()) {
    throw Error(Kind::page, where + " has no time of posting (div.post_author > span)");
  }
  // Only the first span is read. Anything from the kModifiedLabel text on is cut, and when the
  // label is absent, find returns npos and the whole text is kept.
  std::string time_text = times.front().text();
  std::string_view when(time_text);
  when = when.substr(0, when.find(kModifiedLabel));
  when = text::trim_unicode_space(when);
  // The trimmed text is read by sys::parse_seoul_time; if it cannot be read, the error quotes that
  // trimmed text.
  std::optional<long long> seconds = sys::parse_seoul_time(when);
  if (!seconds) {
    throw Error(Kind::page, where + ": the time of posting '" + std::string(when) +
                                "' is not a valid local time of the form YYYY-MM-DD HH:MM:SS");
  }
  record.posted = *seconds;

  record.markup = body_markup();
  const pipeline::ElementClass& root = record.markup->body_root();
  // The first element with the root's tag and class is taken, and outer_html keeps the element
  // itself along with its contents.
  auto article = page.first(root.tag, "class", root.class_name);
  if (!article) {
    throw Error(Kind::page, where + " has no article body (" + root.css() + ")");
  }
  record.body = article->outer_html();
  return record;
}

}  // namespace ferry::community
