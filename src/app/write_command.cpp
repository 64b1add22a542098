// ferry write TITLE TIMESTAMP FILE: one post from an HTML file.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "app/commands.hpp"
#include "blog/posting.hpp"
#include "platform/error.hpp"

namespace ferry::app {
namespace {

// The parsed command line, filled by the options below and read by run_write.
struct WriteOptions {
  std::string title;
  double timestamp = 0;
  std::string file;
};

// The first second of the year 10000: publish times lie in the years 1970 to 9999.
constexpr double kEndOfYear9999 = 253402300800.0;

std::string read_content(const std::string& file) {
  // "-" reads standard input to its end; a file is read in binary mode, so its bytes arrive
  // unchanged.
  if (file == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(file, std::ios::binary);
  // errno still holds the cause of the failed open here, so the message gives the file and the
  // reason.
  if (!in) throw Error(Kind::local_file, "cannot read '" + file + "': " + std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

CLI::Validator publish_time() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double seconds = 0;
        // An empty return means valid. Text that is not a number passes here, so the option's own
        // conversion reports it.
        if (!CLI::detail::lexical_cast(text, seconds)) return {};  // the option reports it
        // The accepted range is half open: 0 and 1700000000 pass, while -1 and 253402300800 are
        // rejected.
        if (seconds >= 0 && seconds < kEndOfYear9999) return {};
        return "TIMESTAMP " + text + " is not a time in the years 1970 to 9999";
      },
      "");
}

int run_write(const settings::Context& context, const WriteOptions& options) {
  std::string content = read_content(options.file);
  const blog::PostReply reply =
      blog::publish_post(context, options.title, content, options.timestamp);
  // Only status 200 counts as confirmed; any other status, another 2xx included, exits through
  // Error with Kind::refused.
  if (reply.status != 200) {
    throw Error(Kind::refused, "the blog did not confirm the post '" + options.title +
                                   "': status " + std::to_string(reply.status) + " instead of 200");
  }
  return 0;
}

}  // namespace

void add_write_command(CLI::App& app, Action& action) {
  // The options are shared so they outlive this function for the callback and the action that read
  // them.
  auto options = std::make_shared<WriteOptions>();
  auto* write = app.add_subcommand("write", "Open API (closed): write a post from an HTML file");
  write->add_option("TITLE", options->title, "The post's title")->required()->type_name("");
  write
      ->add_option("TIMESTAMP", options->timestamp,
                   "Publish time, seconds since the Unix epoch, in the years 1970 to 9999")
      ->required()
      ->check(publish_time())
      ->type_name("");
  write
      ->add_option("FILE", options->file, "HTML file of the post's content; - reads standard input")
      ->required()
      ->type_name("");
  write->footer(
      "Example: ferry write \"My trip\" 1700000000 post.html\nExit status 1 unless the blog "
      "confirmed the post (status 200).");
  // Choosing the subcommand only stores the action; the post is written when the caller runs it
  // with a settings context.
  write->callback([&action, options] {
    action = [options](const settings::Context& context) { return run_write(context, *options); };
  });
}

}  // namespace ferry::app
