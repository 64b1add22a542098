#pragma once
// What a destination tells the front end about itself: its `--to` name and help line, the keys
// of info.conf it needs, its own options of `ferry migrate`, the place its articles end up, how
// it opens for a run, and the sign-in it keeps (`ferry login NAME`, `ferry logout NAME`) where
// it keeps one. Each destination's folder exports one (`plugin()`); the front end holds them in
// one table (app/destinations.cpp) and takes `--to`, its help, and what each run needs from it.

#include <CLI/CLI.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/destination.hpp"
#include "pipeline/journal.hpp"
#include "platform/secrets/kept_session.hpp"
#include "platform/secrets/secret.hpp"
#include "settings/board_categories.hpp"
#include "settings/context.hpp"

namespace ferry::plugin {

// What a sign-in (`ferry login NAME`) takes from the front end: how a wait of its own is
// stopped, and how it reads a secret.
struct SignInTools {
  // While what it returns is held, Ctrl-C, SIGTERM, SIGHUP and SIGQUIT ask a wait to end,
  // quietly, instead of ending the process; `stop` then says whether one did.
  std::function<std::shared_ptr<void>()> hold_stops;
  std::function<bool()> stop;
  // A secret: the first line of standard input when `from_stdin`, otherwise asked for on the
  // terminal with echo off after `prompt`.
  std::function<secrets::Secret(const std::string& prompt, bool from_stdin)> read_secret;
  // The first line of standard input holding a secret, at most `cap` bytes; nothing at its end.
  // Fails saying `unreadable` (": " and the system's words) or `too_long`.
  std::function<std::optional<secrets::Secret>(std::size_t cap, const std::string& unreadable,
                                               const std::string& too_long)>
      read_stdin_line;
  // Why the keyring did not take a sign-in that went to the file instead.
  std::function<void(const std::string&)> warn;
};

// An option of `migrate` and `schedule` of a destination's own ("--status"). Several destinations
// may take one name: it is declared once, its help naming each one's own words.
struct OwnOption {
  std::string name;                  // "--status"
  std::string type_name;             // "STATUS"
  std::string help;                  // "the posts' status, publish (the default), draft or private"
  std::vector<std::string> choices;  // the values it takes
};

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

  // Its own options of `migrate` and `schedule` (each valid only with `--to` its name), each
  // given to it, once parsed, by use_option (its name, its value).
  virtual std::vector<OwnOption> own_options() const { return {}; }
  virtual void use_option(std::string_view /*name*/, const std::string& /*value*/) {}

  // Whether it takes `migrate --categories FILE` (each board's articles to a category of its
  // own); the file, once read, is given to it before `open`.
  virtual bool takes_categories() const { return false; }
  virtual void use_categories(const settings::BoardCategories& /*categories*/) {}

  // Whether it is the blog: the place of the journal's lines from before places were recorded
  // (its place() claims them).
  virtual bool claims_old_lines() const { return false; }

  // What a day's run to it publishes at most (the blog's public daily limit); none for a
  // destination without one.
  virtual std::optional<std::size_t> per_day() const { return std::nullopt; }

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
  // `ferry login NAME`'s help line; its options and its help's footer, added to `command`.
  virtual std::string_view login_help() const { return {}; }
  virtual void add_login_options(CLI::App& /*command*/) {}
  // The sign-in, once its options are parsed: checked at the destination, then kept; the exit
  // status (130 when the member stopped it).
  virtual int sign_in(const settings::Context& /*context*/, const SignInTools& /*tools*/) {
    return 0;
  }
};

using Plugins = std::vector<std::unique_ptr<DestinationPlugin>>;

}  // namespace ferry::plugin
