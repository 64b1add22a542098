// The publish time as the blog's write call sends it (published_text), without a server.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "blog/endpoints.hpp"

namespace ferry::testing {
namespace {

TEST(PublishTime, WholeSecondsAreTheirDigitsAPointAndAZero) {
  struct Case {
    double timestamp;
    std::string text;
  } cases[] = {
      {1682912096, "1682912096.0"},  // a time of posting read from the site
      {1700000000, "1700000000.0"},
      {0, "0.0"},
      {-0.0, "0.0"},
      {1, "1.0"},
      {-1, "-1.0"},
      {-86400, "-86400.0"},
      {253402300799, "253402300799.0"},  // 9999-12-31 23:59:59 UTC
      {1e15 - 1, "999999999999999.0"},
      // Large whole values keep every digit, never an exponent.
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},  // the nearest double, 2^53
      {-1e17, "-100000000000000000.0"},
      {1e20, "100000000000000000000.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(blog::published_text(c.timestamp), c.text);
  }
}

TEST(PublishTime, OtherValuesTakeTheirShortestExactForm) {
  struct Case {
    double timestamp;
    std::string text;
  } cases[] = {
      {1700000000.5, "1700000000.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {1682912096.123, "1682912096.123"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(blog::published_text(c.timestamp), c.text);
  }
  EXPECT_EQ(blog::published_text(std::nan("")), "nan");
}

}  // namespace
}  // namespace ferry::testing
