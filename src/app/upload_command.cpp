// ferry upload FILE: one attachment, its replacer printed.
#include <filesystem>
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "blog/posting.hpp"
#include "platform/error.hpp"

namespace ferry::app {
namespace {

int run_upload(const settings::Context& context, const std::string& file) {
  // A false result means no replacer came back. The error names only the file's last path
  // component, not the path given.
  if (!blog::upload_attachment(context, file)) {
    throw Error(Kind::reply, "the blog gave no replacer for '" +
                                 std::filesystem::path(file).filename().string() + "'");
  }
  return 0;
}

}  // namespace

void add_upload_command(CLI::App& app, Action& action) {
  // The string is shared so the option can parse into it and the deferred action can still read it
  // after this function returns.
  auto upload_file = std::make_shared<std::string>();
  auto* upload = app.add_subcommand(
      "upload", "Open API (closed): upload a file as an attachment and print its replacer");
  upload->add_option("FILE", *upload_file, "The file to upload")->required()->type_name("");
  upload->footer("Example: ferry upload photo.jpg\nExit status 1 when the blog gave no replacer.");
  // The callback runs only when this subcommand was chosen. It stores the action for later;
  // `action` is captured by reference, so it must outlive the parsing.
  upload->callback([&action, upload_file] {
    action = [upload_file](const settings::Context& context) {
      return run_upload(context, *upload_file);
    };
  });
}

}  // namespace ferry::app
