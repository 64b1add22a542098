#pragma once
// Where ferry keeps a named secret between runs: the blog's session cookies ("tistory"), a
// WordPress application password ("wordpress"). The desktop's keyring (the Secret Service on
// the session bus, through libsecret) when one answers; otherwise a file of mode 0600 in a
// folder of mode 0700 under the user's state folder ($XDG_STATE_HOME/ferry, by default
// ~/.local/state/ferry). A file or folder that is a symbolic link, that others may read or
// write, or that belongs to another user is refused, named in a one-line error. No message of
// this layer ever holds a secret's value.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/secrets/secret.hpp"

namespace ferry::secrets {

// The longest value a store keeps, in bytes.
inline constexpr std::size_t kMaxSecretBytes = 64 * 1024;

// Names are lower-case ASCII letters, digits, '-' and '_', 1 to 64 of them; any other name is a
// programming fault (std::invalid_argument).
void check_name(std::string_view name);

// A store of named secrets. Every failure is a ferry::Error naming the place (kind local_file
// for a file, system for the keyring).
class Store {
 public:
  virtual ~Store() = default;
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The secret kept under `name`, if any.
  virtual std::optional<Secret> load(std::string_view name) = 0;
  // Keeps `value` under `name`, in place of what was kept there.
  virtual void save(std::string_view name, std::string_view value) = 0;
  // Forgets the secret kept under `name`; whether there was one.
  virtual bool remove(std::string_view name) = 0;
  // Where `name` is kept, for the user: "the desktop keyring", or the file's path.
  virtual std::string where(std::string_view name) const = 0;
};

// One file per name, `<folder>/<name>.secret`. The folder is made (mode 0700, and its missing
// parents too) when a secret is first saved. A save writes a new file created exclusively
// beside the old one, syncs it, renames it over the old one and syncs the folder: a reader or
// a crash sees the old value or the new one, whole.
class FileStore final : public Store {
 public:
  explicit FileStore(std::filesystem::path folder);

  std::optional<Secret> load(std::string_view name) override;
  void save(std::string_view name, std::string_view value) override;
  // Removes the file (never what a link points at); the folder stays.
  bool remove(std::string_view name) override;
  std::string where(std::string_view name) const override { return file_of(name).string(); }

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file_of(std::string_view name) const;

 private:
  std::filesystem::path folder_;
};

// $XDG_STATE_HOME/ferry; ~/.local/state/ferry when XDG_STATE_HOME is unset, empty or not an
// absolute path (as the XDG base directory rules say). Fails (kind system) when neither it nor
// HOME says where the home folder is.
std::filesystem::path default_state_folder();

// How long each step on the session bus may take (connecting to it, asking it for the Secret
// Service, and each of the keyring's calls) before ferry goes on without the keyring.
inline constexpr int kKeyringTimeoutMilliseconds = 5000;

// The desktop keyring did not answer within kKeyringTimeoutMilliseconds (kind system): "the
// desktop keyring did not answer within 5 seconds".
class KeyringTimeout : public Error {
 public:
  KeyringTimeout();
  // The same failure told in a longer sentence.
  explicit KeyringTimeout(const std::string& message) : Error(Kind::system, message) {}
};

// The desktop keyring: the Secret Service's default collection, each secret an item labelled
// "ferry: NAME" with the attribute name=NAME. Nothing when no Secret Service answers on the
// session bus; when there is no session bus at all, nothing is tried, so that a machine without
// a desktop (CI) goes straight to the file, with no delay and no message. A bus that takes the
// connection and does not answer in time gives a store whose every use fails at once with
// KeyringTimeout; so does each call that the Secret Service does not answer in time.
std::unique_ptr<Store> desktop_keyring();

// Told why the keyring did not take a secret that then went to the file instead.
using Notice = std::function<void(const std::string&)>;

// The user's store: the desktop keyring when one answers, and the file under
// default_state_folder().
// - save: to the keyring when it takes it, and then any copy in the file is removed; else (after
//   telling `notice` why, in one line) to the file, and the file is used from then on.
// - load: the file first, then the keyring. A file copy is always the newer one: it is written
//   only when the keyring did not take a secret, and removed whenever the keyring takes one. A
//   keyring that does not answer fails with KeyringTimeout (only when the file holds nothing).
// - remove: from both; a keyring that does not answer fails with KeyringTimeout once the file's
//   copy is removed.
std::unique_ptr<Store> user_store(Notice notice = {});

}  // namespace ferry::secrets
