/*
 * Adapts the community site to the pipeline's source. Listing signs in with a password asked for
 * only then. Each address is identified by its board and number. Reading parses the page and keeps
 * the caller's id on the article. Media come through the context's HTTP client. The two print
 * functions frame each read with its transcript lines.
 */
#include "community/source.hpp"

#include <stdexcept>
#include <utility>

#include "community/article_list.hpp"
#include "community/article_page.hpp"
#include "pipeline/download.hpp"
#include "platform/console/console.hpp"
#include "platform/console/transcript.hpp"
#include "platform/sys/clock.hpp"
#include "platform/text/numbers.hpp"

namespace ferry::community {

Source::Source(const settings::Context& context, std::string member_id, AskPassword ask_password)
    : context_(context), member_id_(std::move(member_id)), ask_password_(std::move(ask_password)) {}

std::vector<pipeline::ArticleId> Source::list_articles() {
  // A Source built with the defaults has no way to ask for a password: it can identify and read,
  // but not list.
  if (!ask_password_) throw std::logic_error("the articles were listed without a member");
  std::vector<std::string> addresses;
  {
    secrets::Secret password = ask_password_();
    addresses = list_member_articles(context_, member_id_, password.str());
  }  // the password goes before the first article is read
  std::vector<pipeline::ArticleId> ids;
  ids.reserve(addresses.size());
  for (const std::string& address : addresses) ids.push_back(identify(address));
  return ids;
}

pipeline::ArticleId Source::identify(const std::string& given) {
  return community::identify(given);
}

pipeline::Article Source::read(const pipeline::ArticleId& id) {
  print_reading(id);
  pipeline::Article article = read_article(context_, id.address);
  // The id passed in replaces whatever the parsed article holds, so the caller's id is the one
  // carried on.
  article.id = id;
  print_read(article);
  return article;
}

void Source::fetch_medium(const std::string& address, std::FILE* sink) {
  pipeline::fetch_into(context_.http(), address, sink);
}

void print_reading(const pipeline::ArticleId& id) {
  console::line("");
  console::line(console::parsing(id.address));
}

void print_read(const pipeline::Article& article) {
  // The posting instant is turned into the wall-clock value the site showed, then printed as
  // seconds.
  double shown = static_cast<double>(sys::seoul_wall_clock_as_local(article.posted));
  console::line(article.title + " " + text::seconds_text(shown));
}

}  // namespace ferry::community
