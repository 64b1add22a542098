#pragma once
// Comparing a whole text where a test cannot know every part of it: a duration in libcurl's
// words ("after 0 ms"), the number a system call gave. Each "{*}" in the pattern stands for any
// run of characters within one line; everything else must be there exactly, from the first
// character to the last. Use it only for such parts: a text the test can build from its values
// is compared with EXPECT_EQ.
//
//   EXPECT_TRUE(whole_text_matches(
//       "ferry: error: GET https://127.0.0.1:1/x failed: Failed to connect to 127.0.0.1 port 1 "
//       "after {*} ms: Couldn't connect to server\n",
//       r.err));

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ferry::testing {

inline bool matches_whole(std::string_view pattern, std::string_view text) {
  const size_t hole = pattern.find("{*}");
  if (hole == std::string_view::npos) return pattern == text;
  if (text.substr(0, hole) != pattern.substr(0, hole)) return false;
  const std::string_view rest = pattern.substr(hole + 3);
  for (size_t end = hole; end <= text.size(); ++end) {
    if (matches_whole(rest, text.substr(end))) return true;
    if (end < text.size() && text[end] == '\n') break;  // a hole stays within its line
  }
  return false;
}

inline ::testing::AssertionResult whole_text_matches(std::string_view pattern,
                                                     std::string_view text) {
  if (matches_whole(pattern, text)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the text:\n  [" << text << "]\nis not, as a whole:\n  [" << pattern << "]";
}

}  // namespace ferry::testing
