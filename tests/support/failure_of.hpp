#pragma once
// The message of an error a test expects.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ferry::testing {

// Runs `call`, which must fail with an `Error`; returns its message ("" and a test failure when
// it does not fail; another kind of error passes on).
template <typename Error = std::runtime_error, typename Call>
std::string failure_of(Call call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no failure";
  return {};
}

}  // namespace ferry::testing
