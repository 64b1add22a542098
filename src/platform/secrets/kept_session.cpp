/*
 * Loads, saves and forgets one named secret through a Store that store() makes on first use and
 * shares with copies. Keyring time-outs are rethrown with a sentence naming the session, where it
 * is kept and when to try again. During a save, the store's notices reach the caller's callback
 * through a shared slot that save fills and then empties.
 */
#include "platform/secrets/kept_session.hpp"

#include <memory>
#include <utility>

namespace ferry::secrets {
namespace {

// Only ASCII letters change, so that a phrase can begin a sentence or continue one.
std::string first_letter(std::string sentence, bool upper) {
  if (sentence.empty()) return sentence;
  char& c = sentence[0];
  if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return sentence;
}

}  // namespace

Store& KeptSession::store() const {
  if (!store_) {
    // The lambda holds the shared slot, not a Notice, so it calls whatever save puts there later;
    // while the slot is empty, notices are dropped.
    store_ = user_store([slot = notice_](const std::string& notice) {
      if (*slot) (*slot)(notice);
    });
  }
  return *store_;
}

std::optional<Secret> KeptSession::load() const {
  Store& kept = store();
  try {
    return kept.load(name_);
  } catch (const KeyringTimeout& e) {
    throw KeyringTimeout(std::string(e.what()) + ", and " + first_letter(none_, false) +
                         " is kept in " + kept.where(name_) + ": try again once it answers");
  }
}

std::string KeptSession::save(std::string_view value, const Notice& notice) const {
  Store& kept = store();
  *notice_ = notice;
  // Unset empties the slot however save leaves, on return or on a throw, so later notices never
  // reach a callback that may be gone.
  struct Unset {
    Notice& slot;
    ~Unset() { slot = nullptr; }
  } unset{*notice_};
  kept.save(name_, value);
  return kept.where(name_);
}

std::string KeptSession::where() const { return store().where(name_); }

std::string KeptSession::forget() const {
  Store& kept = store();
  const std::string where = kept.where(name_);
  bool removed = false;
  try {
    removed = kept.remove(name_);
  } catch (const KeyringTimeout& e) {
    throw KeyringTimeout(std::string(e.what()) + ": " + what_ +
                         " may still be kept there (none is kept in " + kept.where(name_) +
                         "); run ferry logout " + name_ + " again once it answers");
  }
  if (removed) {
    // With the first letter raised, "the blog's session" begins the line "The blog's session is
    // forgotten…".
    return first_letter(what_, true) + " is forgotten: it is no longer kept in " + where + ".";
  }
  return none_ + " was kept in " + where + ": there was nothing to forget.";
}

}  // namespace ferry::secrets
