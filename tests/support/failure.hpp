#pragma once
// What a failure was, as one text: "kind: message", the kind's word (ferry::kind_name) and the
// whole message. One EXPECT_EQ against the expected text then checks both the kind and the exact
// message:
//
//   EXPECT_EQ(failure_of([&] { read_article(context, url); }),
//             "page: the article page " + url + " has no title (h3.post_subject > span), ...");
//   EXPECT_EQ(failure_of<http::Error>([&] { client.get(address); }), "network: GET ...");
//   EXPECT_EQ(failure_of(outcome.failure), "reply: GET ... failed: ...");  // a kept failure

#include <gtest/gtest.h>

#include <concepts>
#include <exception>
#include <string>

#include "platform/error.hpp"

namespace ferry::testing {

// "kind: message" of a ferry::Error; "(no kind) message" for another std::exception (a
// programming fault, such as a negative pause, has no kind).
inline std::string failure_text(const std::exception& e) {
  if (const auto* error = dynamic_cast<const Error*>(&e)) {
    return std::string(kind_name(error->kind())) + ": " + error->what();
  }
  return std::string("(no kind) ") + e.what();
}

// "kind: message" of the failure `failure` holds; "" when it holds none.
inline std::string failure_of(const std::exception_ptr& failure) {
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return failure_text(e);
  }
}

// Runs `call`, which must fail with a `Failure` (a ferry::Error unless told otherwise, e.g.
// http::Error): "kind: message" of what it threw. A failure of another type comes back as
// "(not the expected type) kind: message", so that the comparison fails and shows it; no failure
// at all as "" and a test failure.
template <typename Failure = Error, std::invocable Call>
[[nodiscard]] std::string failure_of(Call&& call) {
  try {
    call();
  } catch (const Failure& e) {
    return failure_text(e);
  } catch (const std::exception& e) {
    return "(not the expected type) " + failure_text(e);
  }
  ADD_FAILURE() << "no failure";
  return "";
}

}  // namespace ferry::testing
