#pragma once
// A sign-in ferry keeps between runs for a destination (`ferry login NAME`): one secret of the
// user's store (store.hpp) under its name, saved, loaded and forgotten here alone.

#include <optional>
#include <string>
#include <string_view>

#include "platform/secrets/secret.hpp"
#include "platform/secrets/store.hpp"

namespace ferry::secrets {

class KeptSession {
 public:
  // `name` is the store's name for it ("tistory"); `what` names it in a sentence ("the blog's
  // session"), `none` says there is none ("No blog session").
  KeptSession(std::string name, std::string what, std::string none)
      : name_(std::move(name)), what_(std::move(what)), none_(std::move(none)) {}

  const std::string& name() const { return name_; }
  const std::string& what() const { return what_; }

  // What is kept, if anything; a store that cannot be read fails, naming it.
  std::optional<Secret> load() const;
  // Keeps `value` in place of what was kept; where it is kept now. `notice` is told why the
  // keyring did not take it, when it went to the file instead.
  std::string save(std::string_view value, const Notice& notice) const;
  // Where it is (or would be) kept, for the user.
  std::string where() const;
  // Forgets it; the line that says what was done ("The blog's session is forgotten: it is no
  // longer kept in …" or "No blog session was kept in …: there was nothing to forget.").
  std::string forget() const;

 private:
  std::string name_, what_, none_;
};

}  // namespace ferry::secrets
