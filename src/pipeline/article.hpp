#pragma once
// One article as it travels from a source to a destination.

#include <memory>
#include <string>

#include "pipeline/body_markup.hpp"

namespace ferry::pipeline {

// What names an article before it is read: the journal's key and the source's own handle on it.
struct ArticleId {
  std::string address;  // its original address, which every ledger is keyed by
  std::string board;    // the board it was posted on ("park"); empty when its address names none
  std::string number;   // its number on that board ("18000001"); empty with the board
  // The source's short name for the article, unique among the source's articles and of plain
  // ASCII, for a destination that names what it makes after the article (a post's slug).
  std::string key = {};
};

// One article as its source read it.
struct Article {
  ArticleId id;
  std::string title;
  std::string body;      // the body as HTML, before any media rewriting
  long long posted = 0;  // the time of posting, an instant: seconds since the Unix epoch
  // How the body is made (its video blocks, their previews, its root), as the source says.
  std::shared_ptr<const BodyMarkup> markup = plain_markup();
};

}  // namespace ferry::pipeline
