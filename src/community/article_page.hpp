#pragma once
// Reading one article page of the community site into a record: its title, body and time of
// posting.

#include <string>

#include "settings/context.hpp"

namespace ferry::community {

// What one article page holds.
struct ArticleRecord {
  std::string title;     // the title span's text, not trimmed
  std::string content;   // the article element serialised as HTML
  double timestamp = 0;  // the time of posting, seconds since the Unix epoch (whole)
  std::string posted;    // the time of posting as the page shows it, "YYYY-MM-DD HH:MM:SS"
};

// Fetches `article_url` with the User-agent map and reads its title, body and time of posting. A
// page without a single title text, without the article element, or without a readable time
// fails, naming the address.
ArticleRecord read_article(const settings::Context& context, const std::string& article_url);

// The same reading of a page's text that has been fetched from `article_url` (which failures
// name).
ArticleRecord parse_article(std::string page_text, const std::string& article_url);

}  // namespace ferry::community
