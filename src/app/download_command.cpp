// ferry download URL FILE: one address into one file.
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "pipeline/download.hpp"

namespace ferry::app {
namespace {

struct DownloadOptions {
  std::string url;
  std::string file;
};

}  // namespace

// The parsed URL and FILE live in a shared_ptr that both the callback and the stored action hold,
// so they outlive this function.
void add_download_command(CLI::App& app, Action& action) {
  auto options = std::make_shared<DownloadOptions>();
  auto* download = app.add_subcommand("download", "Fetch one address into one file");
  download->add_option("URL", options->url, "The address to fetch (http or https)")
      ->required()
      ->type_name("");
  download->add_option("FILE", options->file, "The file to write")->required()->type_name("");
  download->footer("Example: ferry download https://example.com/photo.jpg photo.jpg");
  download->callback([&action, options] {
    action = [options](const settings::Context& context) {
      // The fetch goes through the context's HTTP client, so it runs only once the action is
      // called with the built context.
      pipeline::download(context.http(), options->url, options->file);
      return 0;
    };
  });
}

}  // namespace ferry::app
