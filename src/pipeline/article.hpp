#pragma once
// One article as it travels from a source to a destination.

#include <string>

namespace ferry::pipeline {

// What names an article before it is read: the journal's key and the source's own handle on it.
struct ArticleId {
  std::string address;  // its original address, which every ledger is keyed by
  std::string board;    // the board it was posted on ("park"); empty when its address names none
  std::string number;   // its number on that board ("18000001"); empty with the board
};

// One article as its source read it.
struct Article {
  ArticleId id;
  std::string title;
  std::string body;      // the body as HTML, before any media rewriting
  long long posted = 0;  // the time of posting, an instant: seconds since the Unix epoch
};

// The transcript of reading one article, whatever the source: a blank line and "ADDRESS
// 파싱중.." before, then the title and the time of posting as the wall clock it showed read in
// local time ("1682912096.0") once it is read.
void print_reading(const ArticleId& id);
void print_read(const Article& article);

}  // namespace ferry::pipeline
