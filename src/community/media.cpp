#include "community/media.hpp"

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "blog/posting.hpp"
#include "community/download.hpp"
#include "community/media_plan.hpp"
#include "community/media_scan.hpp"
#include "community/replacements.hpp"
#include "platform/console.hpp"
#include "settings/runtime.hpp"

namespace ferry::community {
namespace {

namespace fs = std::filesystem;

// The staged file for `name`, creating the staging directory when it is missing.
fs::path staged(const std::string& name) {
  const fs::path& dir = runtime().staging_dir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    throw std::runtime_error("cannot create the staging directory '" + dir.string() +
                             "': " + ec.message());
  }
  return dir / name;
}

void fetch(const std::string& url, const fs::path& file) { download(url, file.string()); }

void remove_staged(const fs::path& file) {
  std::error_code ec;
  if (!fs::remove(file, ec)) {
    throw std::runtime_error("cannot remove the staged file '" + file.string() + "': " +
                             (ec ? ec.message() : "it is gone"));
  }
}

// Notes that `markup` is to become the blog's replacer for it; without one the stage fails here.
// The replacements are made once all media are through, in the order they were noted, which
// gives the body each replacement would have given at its turn: nothing reads the body between.
void note_replacement(std::vector<media::Replacement>& replacements, std::string_view markup,
                      std::optional<std::string> replacer, const std::string& name) {
  if (!replacer) throw std::runtime_error("the blog gave no replacer for '" + name + "'");
  replacements.push_back({markup, std::move(*replacer)});
}

void rehost_video(const media::VideoTurn& video, std::vector<media::Replacement>& replacements) {
  for (const std::string& source : video.sources) {
    std::string local = media::local_name(source);
    fs::path file = staged(local);
    fetch(source, file);
    std::string preview = media::preview_name(local);
    console::line(local + " " + preview);
    if (!video.preview) {
      throw std::runtime_error("the video block of '" + local +
                               "' has no preview address (image_url)");
    }
    fs::path still = staged(preview);
    fetch(*video.preview, still);
    std::optional<std::string> replacer = blog::file_upload(still);
    console::line("Contents 내용 수정");
    note_replacement(replacements, video.block, std::move(replacer), preview);
    remove_staged(file);
    remove_staged(still);
  }
}

void rehost_image(const media::ImageTurn& image, std::vector<media::Replacement>& replacements) {
  for (const std::string& source : image.sources) {
    std::string local = media::local_name(source);
    fs::path file = staged(local);
    fetch(source, file);
    std::optional<std::string> replacer = blog::file_upload(file);
    note_replacement(replacements, image.tag, std::move(replacer), local);
    remove_staged(file);
    pause(settings_record().delay);
  }
}

}  // namespace

std::optional<std::string> rehost_media(std::string content) {
  try {
    // Both lists are taken before any replacement and stay as they are.
    const media::MediaPlan plan = media::plan_media(content);
    std::vector<media::Replacement> replacements;
    for (const media::VideoTurn& video : plan.videos) rehost_video(video, replacements);
    for (const media::ImageTurn& image : plan.images) rehost_image(image, replacements);
    return media::apply_replacements(content, replacements);
  } catch (const std::exception& e) {
    console::line(std::string("오류 발생 ") + http::redact(e.what()));
    return std::nullopt;
  }
}

}  // namespace ferry::community
