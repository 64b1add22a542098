#pragma once
// The community site as the pipeline's source: the member's own articles, listed after signing
// in (article_list.hpp), each read from its page (article_page.hpp), its media fetched from
// wherever the body points.

#include <functional>
#include <string>
#include <vector>

#include "pipeline/source.hpp"
#include "platform/secrets/secret.hpp"
#include "settings/context.hpp"

namespace ferry::community {

class Source : public pipeline::Source {
 public:
  // The password is asked for (`ask_password`) only when the articles are listed, and dropped
  // once the list is read.
  using AskPassword = std::function<secrets::Secret()>;
  explicit Source(const settings::Context& context, std::string member_id = {},
                  AskPassword ask_password = {});

  // Signs in as the member and lists their articles (list_member_articles).
  std::vector<pipeline::ArticleId> list_articles() override;
  // Any address (identify).
  pipeline::ArticleId identify(const std::string& given) override;
  // Reads the page, printing its transcript lines (print_reading, print_read). The body is of the
  // site's markup (body_markup, markup.hpp).
  pipeline::Article read(const pipeline::ArticleId& id) override;
  // GETs the medium without the User-agent map and without cookies (download.hpp: fetch_into).
  void fetch_medium(const std::string& address, std::FILE* sink) override;

 private:
  const settings::Context& context_;
  std::string member_id_;
  AskPassword ask_password_;
};

// The transcript of reading one of the site's articles, wherever it is read from (the site, or
// an archive of it): a blank line and "ADDRESS 파싱중.." before, then the title and the time of
// posting as the wall clock it showed read in local time, as the blog's Open API takes it
// ("1682912096.0"), once it is read.
void print_reading(const pipeline::ArticleId& id);
void print_read(const pipeline::Article& article);

}  // namespace ferry::community
