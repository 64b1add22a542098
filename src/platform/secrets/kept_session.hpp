#pragma once
// A sign-in ferry keeps between runs for a destination (`ferry login NAME`): one secret of the
// user's store (store.hpp) under its name, saved, loaded and forgotten here alone. The store is
// made on first use and kept by this object (and its copies made since), so that the keyring is
// reached once: one that does not answer is waited for once.

#include <memory>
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

  // What is kept, if anything; a store that cannot be read fails, naming it. A keyring that does
  // not answer when the file holds nothing fails with KeyringTimeout ("the desktop keyring did
  // not answer within 5 seconds, and no blog session is kept in FILE: try again once it
  // answers"), not as though nothing were kept.
  std::optional<Secret> load() const;
  // Keeps `value` in place of what was kept; where it is kept now. `notice` is told why the
  // keyring did not take it, when it went to the file instead.
  std::string save(std::string_view value, const Notice& notice) const;
  // Where it is (or would be) kept, for the user.
  std::string where() const;
  // Forgets it; the line that says what was done ("The blog's session is forgotten: it is no
  // longer kept in …" or "No blog session was kept in …: there was nothing to forget."). A
  // keyring that does not answer fails with KeyringTimeout once the file's copy is removed
  // ("the desktop keyring did not answer within 5 seconds: the blog's session may still be kept
  // there (none is kept in FILE); run ferry logout tistory again once it answers").
  std::string forget() const;

 private:
  Store& store() const;

  std::string name_, what_, none_;
  mutable std::shared_ptr<Store> store_;
  // Where the store's notices go: the one save() was given, while it saves.
  std::shared_ptr<Notice> notice_ = std::make_shared<Notice>();
};

}  // namespace ferry::secrets
