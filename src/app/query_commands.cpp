// ferry info, posts, categories: the blog's read-only queries.
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "blog/queries.hpp"
#include "platform/console/console.hpp"
#include "platform/text/numbers.hpp"

namespace ferry::app {
namespace {

// A page number as written: an optional sign and decimal digits, nothing else (no octal, no
// hexadecimal, no blanks).
CLI::Validator decimal_page() {
  // The lambda returns an empty string to accept and a message to refuse. It leaves the text as
  // written, so the callback parses it again.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const text::WholeNumber number = text::read_bare_whole_number(text);
        // A malformed text such as "0x10" or " 3" is refused before its range is looked at.
        if (number.fault == text::NumberFault::malformed) {
          return "PAGE must be an optional sign and decimal digits, not '" + text + "'";
        }
        if (number.fault == text::NumberFault::out_of_range) {
          // For example, "9223372036854775808" is well formed but does not fit, so it is refused
          // here.
          return "PAGE " + text + " does not fit a signed 64-bit integer";
        }
        return {};
      },
      "");
}

}  // namespace

void add_info_command(CLI::App& app, Action& action) {
  auto* info = app.add_subcommand(
      "info", "Open API (closed): print the blog's information (the service's JSON reply)");
  info->footer("Example: ferry info");
  // The callback only stores the action. The query runs when the caller calls that action with the
  // run's context; it prints the reply as the body and gives exit status 0.
  info->callback([&action] {
    action = [](const settings::Context& context) {
      console::body(blog::blog_info(context));
      return 0;
    };
  });
}

void add_posts_command(CLI::App& app, Action& action) {
  // The option writes into a shared string. The callback holds a copy of the pointer, so the
  // string still exists when parsing ends after this function has returned.
  auto page = std::make_shared<std::string>();
  auto* posts =
      app.add_subcommand("posts", "Open API (closed): print one page of the blog's post list");
  posts->add_option("PAGE", *page, "Page number: an optional sign and decimal digits")
      ->required()
      ->check(decimal_page())
      ->type_name("");
  posts->footer("Example: ferry posts 1");
  posts->callback([&action, page] {
    // The validator has already accepted this text, so the second parse gives a value without
    // fault. The number is captured by value for the action that runs later.
    const long long number = text::read_bare_whole_number(*page).value;
    action = [number](const settings::Context& context) {
      console::body(blog::post_list_page(context, number));
      return 0;
    };
  });
}

void add_categories_command(CLI::App& app, Action& action) {
  auto* categories = app.add_subcommand(
      "categories", "Open API (closed): print the blog's categories as \"name (id)\" lines");
  categories->footer("Example: ferry categories");
  categories->callback([&action] {
    action = [](const settings::Context& context) {
      blog::print_categories(context);
      return 0;
    };
  });
}

}  // namespace ferry::app
