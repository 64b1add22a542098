#include "pipeline/media.hpp"

#include <algorithm>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/download.hpp"
#include "pipeline/media_plan.hpp"
#include "pipeline/media_scan.hpp"
#include "pipeline/replacements.hpp"
#include "pipeline/staging.hpp"
#include "platform/console/console.hpp"
#include "platform/error.hpp"

namespace ferry::pipeline {
namespace {

// One stage's state: where it stages, what it may keep, and what it kept.
struct Stage {
  const settings::Context& context;
  Destination& destination;
  StagingDir staging;
  const MediaOptions& options;
  std::vector<StoredMedium> stored;
  std::vector<KeptMedium> kept;

  // Downloads `url` into the new staged file `name`. Returns nothing when the medium is gone
  // from its host and may be kept: then its staged file is removed again and the medium noted.
  // Any other failure leaves the staged file there, empty.
  std::optional<StagedFile> fetch(const std::string& url, const std::string& name) {
    StagedFile file = staging.create(name);
    try {
      fetch_into(context.http(), url, file.stream());
      file.close();
    } catch (const StatusError& e) {
      file.discard();
      bool missing = options.keep_missing_media && (e.status == 404 || e.status == 410);
      if (!missing && !options.keep_unfetchable_media) throw;
      staging.remove(file);
      keep(url, e.status, options.keep_unfetchable_media ? e.what() : "");
      return std::nullopt;
    } catch (const http::Error& e) {
      file.discard();
      // A staged file that cannot be written is this machine's fault, not the medium's.
      if (!options.keep_unfetchable_media || e.kind() == Kind::local_file) throw;
      staging.remove(file);
      keep(url, 0, e.what());
      return std::nullopt;
    } catch (...) {
      file.discard();
      throw;
    }
    return file;
  }

  void keep(const std::string& url, long status, const std::string& cause) {
    KeptMedium medium{secrets::redact(url), status, secrets::redact(cause)};
    auto same = [&](const KeptMedium& k) { return k.address == medium.address; };
    if (std::none_of(kept.begin(), kept.end(), same)) kept.push_back(medium);
    destination.medium_kept(
        url, medium.cause.empty() ? "status " + std::to_string(status) : medium.cause);
  }

  // Notes that `markup` is to become the destination's reference for it; without one the stage
  // fails here. The replacements are made once all media are through, in the order they were noted,
  // which gives the body each replacement would have given in its place: nothing reads the body
  // between.
  void note_replacement(std::string_view markup, std::optional<std::string> reference,
                        const std::string& name) {
    if (!reference) throw Error(Kind::reply, "the blog gave no replacer for '" + name + "'");
    stored.push_back({markup, std::move(*reference)});
  }

  // For a destination that keeps the videos themselves: each file, then the block's preview
  // once; a block without a preview is kept with its files alone.
  void store_video(const PlannedVideo& video) {
    for (const std::string& source : video.sources) {
      std::optional<StagedFile> file = fetch(source, local_name(source));
      if (!file) continue;
      console::line(file->name());
      note_replacement(video.block,
                       destination.store_medium(file->path(), MediumKind::video, source),
                       file->name());
      staging.remove(*file);
    }
    if (!video.preview) return;
    std::optional<StagedFile> still = fetch(*video.preview, local_name(*video.preview));
    if (!still) return;
    note_replacement(
        video.block,
        destination.store_medium(still->path(), MediumKind::video_preview, *video.preview),
        still->name());
    staging.remove(*still);
  }

  void rehost_video(const PlannedVideo& video) {
    if (destination.wants_video_files()) return store_video(video);
    for (const std::string& source : video.sources) {
      std::optional<StagedFile> file = fetch(source, local_name(source));
      if (!file) continue;  // gone from its host: the block stays as it is
      std::string preview = preview_name(file->name());
      console::line(file->name() + " " + preview);
      if (!video.preview) {
        throw Error(Kind::page,
                    "the video block of '" + file->name() + "' has no preview address (image_url)");
      }
      std::optional<StagedFile> still = fetch(*video.preview, preview);
      if (!still) {
        staging.remove(*file);
        continue;
      }
      std::optional<std::string> reference =
          destination.store_medium(still->path(), MediumKind::video_preview, *video.preview);
      console::line("Contents 내용 수정");
      note_replacement(video.block, std::move(reference), preview);
      staging.remove(*file);
      staging.remove(*still);
    }
  }

  void rehost_image(const PlannedImage& image) {
    for (const std::string& source : image.sources) {
      std::optional<StagedFile> file = fetch(source, local_name(source));
      if (file) {
        std::optional<std::string> reference =
            destination.store_medium(file->path(), MediumKind::image, source);
        note_replacement(image.tag, std::move(reference), file->name());
        staging.remove(*file);
      }
      context.pause(context.settings().delay);
    }
  }
};

}  // namespace

std::string describe(const std::vector<KeptMedium>& kept) {
  std::string out;
  for (const KeptMedium& medium : kept) {
    if (!out.empty()) out += ", ";
    out += medium.address + " (" +
           (medium.cause.empty() ? std::to_string(medium.status) : medium.cause) + ")";
  }
  return out;
}

// The body is taken by value: the caller hands it over.
MediaOutcome rehost_media(const settings::Context& context, Destination& destination,
                          std::string content,  // NOLINT(performance-unnecessary-value-param)
                          const MediaOptions& options) {
  try {
    // Both lists are taken before any replacement and stay as they are.
    const MediaPlan plan = plan_media(content);
    Stage stage{context, destination, StagingDir(context.staging_dir()), options, {}, {}};
    for (const PlannedVideo& video : plan.videos) stage.rehost_video(video);
    for (const PlannedImage& image : plan.images) stage.rehost_image(image);
    RehostedBody result{destination.place_media(content, std::move(stage.stored)),
                        std::move(stage.kept)};
    if (!result.kept.empty()) {
      std::cout.flush();
      std::cerr << "ferry: warning: media left at their original address, "
                << (options.keep_unfetchable_media ? "not fetched: " : "gone from their host: ")
                << describe(result.kept) << std::endl;
    }
    return {std::move(result), nullptr};
  } catch (const std::exception& e) {
    console::line(std::string("오류 발생 ") + secrets::redact(e.what()));
    return {std::nullopt, std::current_exception()};
  }
}

}  // namespace ferry::pipeline
