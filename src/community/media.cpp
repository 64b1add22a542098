#include "community/media.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "blog/posting.hpp"
#include "community/download.hpp"
#include "community/media_scan.hpp"
#include "platform/console.hpp"
#include "settings/runtime.hpp"

namespace ferry::community {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> copies(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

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

void replace_by(std::string& content, const std::string& markup,
                const std::optional<std::string>& replacer, const std::string& name) {
  if (!replacer) throw std::runtime_error("the blog gave no replacer for '" + name + "'");
  media::replace_all(content, markup, *replacer);
}

void rehost_video(std::string& content, const std::string& block) {
  for (const std::string& source : media::video_sources(block)) {
    std::string local = media::local_name(source);
    fs::path video = staged(local);
    fetch(source, video);
    std::string preview = media::preview_name(local);
    console::line(local + " " + preview);
    std::optional<std::string> preview_url = media::preview_address(block);
    if (!preview_url) {
      throw std::runtime_error("the video block of '" + local +
                               "' has no preview address (image_url)");
    }
    fs::path still = staged(preview);
    fetch(*preview_url, still);
    std::optional<std::string> replacer = blog::file_upload(still);
    console::line("Contents 내용 수정");
    replace_by(content, block, replacer, preview);
    remove_staged(video);
    remove_staged(still);
  }
}

void rehost_image(std::string& content, const std::string& tag) {
  for (const std::string& source : media::image_sources(tag)) {
    std::string local = media::local_name(source);
    fs::path image = staged(local);
    fetch(source, image);
    std::optional<std::string> replacer = blog::file_upload(image);
    replace_by(content, tag, replacer, local);
    remove_staged(image);
    pause(settings_record().delay);
  }
}

}  // namespace

std::optional<std::string> rehost_media(std::string content) {
  try {
    // Both lists are taken before any replacement and stay as they are.
    std::vector<std::string> images = copies(media::image_tags(content));
    std::vector<std::string> videos = copies(media::video_blocks(content));
    for (const std::string& block : videos) rehost_video(content, block);
    for (const std::string& tag : images) rehost_image(content, tag);
    return content;
  } catch (const std::exception& e) {
    console::line(std::string("오류 발생 ") + http::redact(e.what()));
    return std::nullopt;
  }
}

}  // namespace ferry::community
