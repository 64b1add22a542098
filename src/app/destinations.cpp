/*
 * Lists the publishing destinations in a fixed order, with the first as the default, and looks
 * them up by name. It also builds `--to`'s help and forwards the blog-address helpers to the
 * editor module unchanged. `find_destination` is a linear scan that returns null when no name
 * matches.
 */
#include "app/destinations.hpp"

#include "blog/plugin.hpp"
#include "editor/plugin.hpp"
#include "editor/session.hpp"
#include "wordpress/plugin.hpp"

namespace ferry::app {

plugin::Plugins destination_plugins() {
  plugin::Plugins plugins;
  // The order here sets `--to`'s default and the order of names in help and examples.
  plugins.push_back(editor::plugin());     // tistory-web, the default
  plugins.push_back(wordpress::plugin());  // wordpress
  plugins.push_back(blog::plugin());       // tistory-api
  return plugins;
}

plugin::DestinationPlugin* find_destination(const plugin::Plugins& plugins, std::string_view name) {
  for (const auto& plugin : plugins) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

std::string destinations_help(const plugin::Plugins& plugins) {
  std::string help = "Where to publish: ";
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    // With three plugins this gives "Where to publish: a (h; the default), b (h) or c (h)".
    if (i > 0) help += i + 1 == plugins.size() ? " or " : ", ";
    help += std::string(plugins[i]->name()) + " (" + std::string(plugins[i]->help()) +
            (i == 0 ? "; the default" : "") + ")";
  }
  return help;
}

std::string blog_site_of(const std::string& url) { return editor::site_of(url); }

std::string blog_site_problem(const std::string& shown) { return editor::site_of_problem(shown); }

std::optional<std::string> https_origin(const std::string& url) {
  return editor::https_origin(url);
}

std::string blog_site_named(const std::string& blog_name) {
  return editor::default_site(blog_name);
}

}  // namespace ferry::app
