#pragma once
// Asserting what a failure was: its kind and its message, as one text "kind: message" (the kind's
// word from ferry::kind_name), so that one EXPECT_EQ checks both.

#include <exception>
#include <string>

#include "platform/error.hpp"

namespace ferry::testing {

// "kind: message" of the ferry::Error in `failure`; "(no kind) message" for another
// std::exception (a programming fault such as a negative pause); "" for no failure.
inline std::string error_text(const std::exception_ptr& failure) {
  if (!failure) return "";
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return std::string(kind_name(e.kind())) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("(no kind) ") + e.what();
  }
}

// "kind: message" of the ferry::Error that `call` throws; "" when it throws nothing.
template <typename Call>
std::string error_of(Call&& call) {
  try {
    call();
  } catch (const Error& e) {
    return std::string(kind_name(e.kind())) + ": " + e.what();
  }
  return "";
}

}  // namespace ferry::testing
