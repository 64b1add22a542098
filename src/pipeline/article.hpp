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

}  // namespace ferry::pipeline
