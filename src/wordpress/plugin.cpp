/*
 * Registers WordPress as a destination plugin. It holds --status, --featured-image and
 * --categories as given, and on open reads the kept sign-in, makes a WordPressDestination with
 * them and records the site's address. place reports that recorded address, or before any open,
 * the site named in the kept sign-in, read without a request. The login commands hand one
 * LoginOptions to login.cpp: add_login_options binds it to the command line, and sign_in reads it
 * after parsing, so that order must hold.
 */
#include "wordpress/plugin.hpp"

#include <optional>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/sys/owned.hpp"
#include "wordpress/destination.hpp"
#include "wordpress/login.hpp"
#include "wordpress/session.hpp"

namespace ferry::wordpress {
namespace {

// A usage error naming where the sign-in was looked for and the command that makes one.
Error not_signed_in(const secrets::KeptSession& kept) {
  return Error(Kind::usage, "no WordPress site is signed in (nothing is kept in " + kept.where() +
                                "); run `ferry login wordpress --site URL --user NAME` first");
}

class WordPressPlugin : public plugin::DestinationPlugin {
 public:
  std::string_view name() const override { return "wordpress"; }
  std::string_view help() const override { return "the site `ferry login wordpress` signed in to"; }
  // The community site's keys alone (agent, delay): the site is reached with the kept sign-in.
  settings::Needs needs() const override { return settings::Needs::community_only; }
  std::vector<plugin::OwnOption> own_options() const override {
    return {{"--status",
             "STATUS",
             "the posts' status, publish (the default), draft or private",
             {"publish", "draft", "private"}},
            {"--featured-image",
             "IMAGE",
             "each post's featured image, first (the first image of its body, the default) or "
             "none",
             {"first", "none"}}};
  }
  // Values are stored as given, and any other option is ignored; open turns them into the
  // destination's settings.
  void use_option(std::string_view option, const std::string& value) override {
    if (option == "--status") status_ = value;
    if (option == "--featured-image") featured_ = value;
  }
  bool takes_categories() const override { return true; }
  void use_categories(const settings::BoardCategories& categories) override {
    categories_ = categories;
  }
  // Once opened, the site signed in to; before (ferry schedule names its units after the
  // place), the site the kept sign-in names, read without a request.
  pipeline::Place place(const settings::Context& /*context*/) const override {
    // site_ is set only by a successful open, so until then the kept sign-in is read instead.
    if (!site_.empty()) return {site_, false};
    const secrets::KeptSession kept = kept_session();
    const std::optional<secrets::Secret> secret = kept.load();
    // With no kept sign-in there is no place, so this throws the same usage error as open.
    if (!secret) throw not_signed_in(kept);
    Session session = read_session(secret->str(), kept.where());
    // place needs only the site, so the password read with it is wiped at once.
    sys::wipe(session.credentials.password);
    return {session.site, false};
  }
  std::unique_ptr<pipeline::Destination> open(const settings::Context& context) override {
    const secrets::KeptSession kept = kept_session();
    const std::optional<secrets::Secret> secret = kept.load();
    if (!secret) throw not_signed_in(kept);
    Session session = read_session(secret->str(), kept.where());
    auto destination = std::make_unique<WordPressDestination>(
        context, session.site, session.credentials, status_,
        featured_ == "none" ? FeaturedImage::none : FeaturedImage::first);
    // The session's copy of the password is wiped once the destination has been made, which has
    // already signed in by then.
    sys::wipe(session.credentials.password);
    // Categories are given after construction, which checks the credentials first.
    destination->use_categories(categories_);
    // site_ is recorded only after construction succeeds, so a failed open leaves place reading
    // the kept sign-in.
    site_ = destination->site().address();
    return destination;
  }
  std::optional<secrets::KeptSession> session() const override { return kept_session(); }
  std::string_view login_name() const override { return "wordpress"; }
  std::string_view login_help() const override {
    return "Check a WordPress application password at the site and keep the site, the user and "
           "the password (the keyring, or a private file under $XDG_STATE_HOME/ferry)";
  }
  void add_login_options(CLI::App& command) override {
    wordpress::add_login_options(command, login_);
  }
  int sign_in(const settings::Context& context, const plugin::SignInTools& tools) override {
    return wordpress::sign_in(context, login_, tools);
  }

 private:
  std::string status_ = "publish";
  std::string featured_ = "first";
  std::string site_;                      // once opened
  LoginOptions login_;                    // ferry login wordpress's options
  settings::BoardCategories categories_;  // --categories, when given
};

}  // namespace

secrets::KeptSession kept_session() {
  return {std::string(kSessionName), "the WordPress sign-in", "No WordPress sign-in"};
}

std::unique_ptr<plugin::DestinationPlugin> plugin() { return std::make_unique<WordPressPlugin>(); }

}  // namespace ferry::wordpress
