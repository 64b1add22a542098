#include "platform/secrets/kept_session.hpp"

#include <memory>

namespace ferry::secrets {

std::optional<Secret> KeptSession::load() const { return user_store()->load(name_); }

std::string KeptSession::save(std::string_view value, const Notice& notice) const {
  const std::unique_ptr<Store> store = user_store(notice);
  store->save(name_, value);
  return store->where(name_);
}

std::string KeptSession::where() const { return user_store()->where(name_); }

std::string KeptSession::forget() const {
  const std::unique_ptr<Store> store = user_store();
  const std::string where = store->where(name_);
  if (store->remove(name_)) {
    std::string sentence = what_;
    if (!sentence.empty() && sentence[0] >= 'a' && sentence[0] <= 'z') {
      sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    }
    return sentence + " is forgotten: it is no longer kept in " + where + ".";
  }
  return none_ + " was kept in " + where + ": there was nothing to forget.";
}

}  // namespace ferry::secrets
