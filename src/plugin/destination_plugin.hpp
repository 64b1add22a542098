#pragma once
// What a destination tells the front end about itself: its `--to` name and help line, the keys
// of info.conf it needs, its own options of `ferry migrate`, the place its articles end up, how
// it opens for a run, and the sign-in it keeps (`ferry login NAME`, `ferry logout NAME`) where
// it keeps one. Each destination's folder exports one (`plugin()`); the front end holds them in
// one table (app/destinations.cpp) and takes `--to`, its help, and what each run needs from it.

#include <CLI/CLI.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/destination.hpp"
#include "pipeline/journal.hpp"
#include "platform/secrets/kept_session.hpp"
#include "settings/board_categories.hpp"
#include "settings/context.hpp"

namespace ferry::plugin {

class DestinationPlugin {
 public:
  virtual ~DestinationPlugin() = default;
  DestinationPlugin() = default;
  DestinationPlugin(const DestinationPlugin&) = delete;
  DestinationPlugin& operator=(const DestinationPlugin&) = delete;

  // Its `--to` name ("tistory-web").
  virtual std::string_view name() const = 0;
  // What it is, for `--to`'s help ("the blog's own editor, signed in by ferry login tistory").
  virtual std::string_view help() const = 0;

  // The keys of info.conf a run to it needs.
  virtual settings::Needs needs() const = 0;
  // Checks (and normalises) the values of those keys once info.conf is read; a value it cannot
  // use fails with settings::value_error.
  virtual void check_settings(settings::Settings& /*settings*/) const {}

  // Adds its own options to `migrate` (each valid only with `--to` its name); returns them.
  virtual std::vector<CLI::Option*> add_options(CLI::App& /*migrate*/) { return {}; }

  // Whether it takes `migrate --categories FILE` (each board's articles to a category of its
  // own); the file, once read, is given to it before `open`.
  virtual bool takes_categories() const { return false; }
  virtual void use_categories(const settings::BoardCategories& /*categories*/) {}

  // The keys of info.conf `ferry login NAME` needs.
  virtual settings::Needs login_needs() const { return settings::Needs::nothing; }

  // Where its articles end up, as the journal keys them; asked after `open` by a run, and
  // without it by `ferry schedule` (from what is kept: no request).
  virtual pipeline::Place place(const settings::Context& context) const = 0;

  // Checks, sending nothing, that the sign-in a run to it needs is kept for its place (ferry
  // schedule, before it writes anything, so that no daily run stops at it); fails as `open`
  // would. A destination whose place() already reads its kept sign-in needs no check here.
  virtual void check_kept_sign_in(const settings::Context& /*context*/) const {}

  // The destination, ready for a run: a sign-in that is not kept, or that the place refuses,
  // fails here, before anything is read or sent.
  virtual std::unique_ptr<pipeline::Destination> open(const settings::Context& context) = 0;

  // The sign-in it keeps between runs, when it keeps one: `ferry login NAME` and `ferry logout
  // NAME`, NAME its login name.
  virtual std::optional<secrets::KeptSession> session() const { return std::nullopt; }
  virtual std::string_view login_name() const { return {}; }
};

using Plugins = std::vector<std::unique_ptr<DestinationPlugin>>;

}  // namespace ferry::plugin
