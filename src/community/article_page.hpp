#pragma once
// Reading one article page of the community site into an article: its title, body and time of
// posting, with the identity its address gives it (source.hpp).

#include <string>

#include "pipeline/article.hpp"
#include "settings/context.hpp"

namespace ferry::community {

// The identity of the article at `article_url`: the address itself, and the board and number of
// an address ".../board/<board>/<number>" (boards letters, digits, "_" and "-", at most 64;
// numbers digits, at most 20; nothing after them but a query or a fragment), and the key they
// make (article_key, markup.hpp). Any other address has an empty board and number.
pipeline::ArticleId identify(const std::string& article_url);

// Fetches `article_url` with the User-agent map and reads its title, body (the article element,
// the root of the site's body markup, body_markup in markup.hpp) and time of posting. A page
// without a single title text, without the article element, or without a readable time fails,
// naming the address; so does a page the site answers 404 or 410 for (a deleted article, or one
// that is not the member's), with the site's status (kind reply).
pipeline::Article read_article(const settings::Context& context, const std::string& article_url);

// The same reading of a page's text that has been fetched from `article_url` (which failures
// name). The site shows the time of posting in Korean time, without saying so: it is read so.
pipeline::Article parse_article(std::string page_text, const std::string& article_url);

}  // namespace ferry::community
