// ferry info, posts, categories, upload, write.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "app/commands.hpp"
#include "blog/posting.hpp"
#include "blog/queries.hpp"
#include "platform/numbers.hpp"

namespace ferry::app {
namespace {

// "-" reads standard input to its end. Any other name is read whole in binary mode, and a file
// that cannot be opened throws a runtime_error with the reason taken from errno.
std::string read_content(const std::string& file) {
  if (file == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read '" + file + "': " + std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The flush puts the body on standard output before the action returns its status.
void print_body(const std::string& body) {
  std::cout << body << '\n';
  std::cout.flush();
}

// The first second of the year 10000: publish times lie in the years 1970 to 9999.
constexpr double kEndOfYear9999 = 253402300800.0;

// A page number as written: an optional sign and decimal digits, nothing else (no octal, no
// hexadecimal, no blanks).
CLI::Validator decimal_page() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // CLI11 takes an empty returned string as acceptance and any other string as the refusal
        // message. Only the two faults are refused here.
        const WholeNumber number = read_bare_whole_number(text);
        if (number.fault == NumberFault::malformed) {
          return "PAGE must be an optional sign and decimal digits, not '" + text + "'";
        }
        if (number.fault == NumberFault::out_of_range) {
          return "PAGE " + text + " does not fit a signed 64-bit integer";
        }
        return {};
      },
      "DECIMAL");
}

}  // namespace

void add_blog_commands(CLI::App& app, Action& action) {
  auto* info =
      app.add_subcommand("info", "Print the blog's information (the service's JSON reply)");
  info->footer("Example: ferry info");
  info->callback([&action] {
    action = [] {
      print_body(blog::get_info());
      return 0;
    };
  });

  // PAGE is kept as text so that the validator sees it exactly as written. The shared_ptr lets the
  // callback read it once the parse has filled it in.
  auto page = std::make_shared<std::string>();
  auto* posts = app.add_subcommand("posts", "Print one page of the blog's post list");
  posts->add_option("PAGE", *page, "Page number: an optional sign and decimal digits")
      ->required()
      ->check(decimal_page());
  posts->footer("Example: ferry posts 1");
  posts->callback([&action, page] {
    // The check has already refused malformed and out-of-range text, so value holds the page
    // number and its fault field needs no second look.
    const long long number = read_bare_whole_number(*page).value;
    action = [number] {
      print_body(blog::get_list(number));
      return 0;
    };
  });

  auto* categories =
      app.add_subcommand("categories", "Print the blog's categories as \"name (id)\" lines");
  categories->footer("Example: ferry categories");
  categories->callback([&action] {
    action = [] {
      // blog::get_category prints the lines itself, so nothing is passed on here.
      blog::get_category();
      return 0;
    };
  });

  auto upload_file = std::make_shared<std::string>();
  auto* upload =
      app.add_subcommand("upload", "Upload a file as an attachment and print its replacer");
  upload->add_option("FILE", *upload_file, "The file to upload")->required();
  upload->footer("Example: ferry upload photo.jpg\nExit status 1 when the blog gave no replacer.");
  upload->callback([&action, upload_file] {
    action = [upload_file] {
      // A false result means the blog gave no replacer. The message names only the file's last
      // component, so "/tmp/a/photo.jpg" is shown as "photo.jpg".
      if (!blog::file_upload(*upload_file)) {
        throw std::runtime_error("the blog gave no replacer for '" +
                                 std::filesystem::path(*upload_file).filename().string() + "'");
      }
      return 0;
    };
  });

  // The struct is shared by the three positional options and the action through one shared_ptr, as
  // PAGE is above.
  struct WriteArgs {
    std::string title;
    double timestamp = 0;
    std::string file;
  };
  auto write_args = std::make_shared<WriteArgs>();
  auto* write = app.add_subcommand("write", "Write a post from an HTML file");
  write->add_option("TITLE", write_args->title, "The post's title")->required();
  write
      ->add_option("TIMESTAMP", write_args->timestamp,
                   "Publish time, seconds since the Unix epoch, in the years 1970 to 9999")
      ->required()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double seconds = 0;
            // Text that is not a number passes this check, so that the option's own conversion
            // reports it once, not twice.
            if (!CLI::detail::lexical_cast(text, seconds)) return {};  // the option reports it
            // The accepted range is half-open, [0, 253402300800). 1700000000 passes, 253402300800
            // itself is refused, and -1 is refused.
            if (seconds >= 0 && seconds < kEndOfYear9999) return {};
            return "TIMESTAMP " + text + " is not a time in the years 1970 to 9999";
          },
          "TIME"));
  write
      ->add_option("FILE", write_args->file,
                   "HTML file of the post's content; - reads standard input")
      ->required();
  write->footer(
      "Example: ferry write \"My trip\" 1700000000 post.html\nExit status 1 unless the blog "
      "confirmed the post (status 200).");
  write->callback([&action, write_args] {
    action = [write_args] {
      // The content is read when the action runs, so "-" consumes standard input only after the
      // settings have loaded.
      std::string content = read_content(write_args->file);
      const blog::WriteOutcome outcome =
          blog::get_write(write_args->title, content, write_args->timestamp);
      // Any status other than 200 becomes a runtime_error, which run turns into an error line and
      // exit status 1.
      if (outcome.status != 200) {
        throw std::runtime_error("the blog did not confirm the post '" + write_args->title +
                                 "': status " + std::to_string(outcome.status) + " instead of 200");
      }
      return 0;
    };
  });
}

}  // namespace ferry::app
