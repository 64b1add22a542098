#include "wordpress/plugin.hpp"

#include <optional>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/sys/owned.hpp"
#include "wordpress/destination.hpp"
#include "wordpress/session.hpp"

namespace ferry::wordpress {
namespace {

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
  std::vector<CLI::Option*> add_options(CLI::App& migrate) override {
    return {migrate
                .add_option("--status", status_,
                            "With --to wordpress: the posts' status, publish (the default), "
                            "draft or private")
                ->check(CLI::IsMember({"publish", "draft", "private"}))
                ->type_name("STATUS"),
            migrate
                .add_option("--featured-image", featured_,
                            "With --to wordpress: each post's featured image, first (the first "
                            "image of its body, the default) or none")
                ->check(CLI::IsMember({"first", "none"}))
                ->type_name("IMAGE")};
  }
  bool takes_categories() const override { return true; }
  void use_categories(const settings::BoardCategories& categories) override {
    categories_ = categories;
  }
  // Once opened, the site signed in to; before (ferry schedule names its units after the
  // place), the site the kept sign-in names, read without a request.
  pipeline::Place place(const settings::Context& /*context*/) const override {
    if (!site_.empty()) return {site_, false};
    const secrets::KeptSession kept = kept_session();
    const std::optional<secrets::Secret> secret = kept.load();
    if (!secret) throw not_signed_in(kept);
    Session session = read_session(secret->str(), kept.where());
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
    sys::wipe(session.credentials.password);
    destination->use_categories(categories_);
    site_ = destination->site().address();
    return destination;
  }
  std::optional<secrets::KeptSession> session() const override { return kept_session(); }
  std::string_view login_name() const override { return "wordpress"; }

 private:
  std::string status_ = "publish";
  std::string featured_ = "first";
  std::string site_;                      // once opened
  settings::BoardCategories categories_;  // --categories, when given
};

}  // namespace

secrets::KeptSession kept_session() {
  return {std::string(kSessionName), "the WordPress sign-in", "No WordPress sign-in"};
}

std::unique_ptr<plugin::DestinationPlugin> plugin() { return std::make_unique<WordPressPlugin>(); }

}  // namespace ferry::wordpress
