#include "pipeline/media.hpp"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/download.hpp"
#include "pipeline/media_plan.hpp"
#include "pipeline/media_scan.hpp"
#include "pipeline/staging.hpp"
#include "platform/console/console.hpp"
#include "platform/console/transcript.hpp"
#include "platform/error.hpp"
#include "platform/secrets/redaction.hpp"

namespace ferry::pipeline {
namespace {

// One stage's state: where it stages, what it may keep, and what it kept.
struct Stage {
  const RunContext& context;
  Source& source;
  Destination& destination;
  StagingDir staging;
  const MediaOptions& options;
  bool keep_unfetchable;
  const BodyMarkup* body_markup;  // the plan's
  PlacedMedia placed;
  std::string& in_hand;  // the address of the medium being taken; empty between media

  // Fetches `url` into the new staged file `name`. Returns nothing when the medium cannot be had
  // and may be kept: then its staged file is removed again and the medium noted. Any other
  // failure leaves the staged file there, empty.
  std::optional<StagedFile> fetch(const std::string& url, const std::string& name) {
    in_hand = url;
    StagedFile file = staging.create(name);
    try {
      source.fetch_medium(url, file.stream());
      file.close();
    } catch (const StatusError& e) {
      file.discard();
      bool missing = options.keep_missing_media && (e.status == 404 || e.status == 410);
      if (!missing && !keep_unfetchable) throw;
      staging.remove(file);
      keep(url, e.status, keep_unfetchable ? e.what() : "");
      return std::nullopt;
    } catch (const http::Error& e) {
      file.discard();
      // A staged file that cannot be written is this machine's fault, not the medium's.
      if (!keep_unfetchable || e.kind() == Kind::local_file) throw;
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
    KeptMedium medium{secrets::redact(url), status, secrets::redact(cause), url};
    auto same = [&](const KeptMedium& k) { return k.address == medium.address; };
    if (std::none_of(placed.kept.begin(), placed.kept.end(), same)) placed.kept.push_back(medium);
  }

  // Hands the staged `file` to the destination as the medium at `address`, to stand in for
  // `markup`, and removes it.
  std::optional<std::string> store(const StagedFile& file, MediumKind kind,
                                   const std::string& address) {
    return destination.store_medium({file.path(), file.name(), kind, address});
  }

  // Notes that `markup` is to become the destination's reference for the medium at `address`;
  // without one the stage fails here.
  void note(std::string_view markup, std::optional<std::string> reference, MediumKind kind,
            const std::string& address, const std::string& name) {
    if (!reference) {
      throw Error(Kind::reply, destination.traits().words.no_reference + " '" + name + "'");
    }
    placed.stored.push_back({markup, address, kind, std::move(*reference)});
  }

  // For a destination that keeps the videos themselves: each file, then the block's preview
  // once; a block without a preview is kept with its files alone.
  void store_video(const PlannedVideo& video) {
    for (const std::string& source_address : video.sources) {
      std::optional<StagedFile> file = fetch(source_address, local_name(source_address));
      if (!file) continue;
      console::line(file->name());
      note(video.block, store(*file, MediumKind::video, source_address), MediumKind::video,
           source_address, file->name());
      staging.remove(*file);
      in_hand.clear();
    }
    if (!video.preview) return;
    std::optional<StagedFile> still = fetch(*video.preview, local_name(*video.preview));
    if (!still) return;
    note(video.block, store(*still, MediumKind::video_preview, *video.preview),
         MediumKind::video_preview, *video.preview, still->name());
    staging.remove(*still);
    in_hand.clear();
  }

  // The staged name of the preview of the video staged as `video_name`: as the destination
  // names it, or after the preview's own address; empty when there is none to name.
  std::string preview_name(const std::string& video_name, const PlannedVideo& video) const {
    const Traits& traits = destination.traits();
    if (traits.preview_name) return traits.preview_name(video_name);
    return video.preview ? local_name(*video.preview) : std::string();
  }

  // " (ATTRIBUTE)": the attribute that names a block's preview in the body's markup, if any.
  std::string preview_attribute() const {
    if (!body_markup || body_markup->preview().attribute.empty()) return {};
    return " (" + body_markup->preview().attribute + ")";
  }

  void place_video(const PlannedVideo& video) {
    if (destination.traits().stores_video_files) return store_video(video);
    for (const std::string& source_address : video.sources) {
      std::optional<StagedFile> file = fetch(source_address, local_name(source_address));
      if (!file) continue;  // gone from its host: the block stays as it is
      std::string preview = preview_name(file->name(), video);
      console::line(file->name() + (preview.empty() ? "" : " " + preview));
      if (!video.preview) {
        throw Error(Kind::page, "the video block of '" + file->name() + "' has no preview address" +
                                    preview_attribute());
      }
      std::optional<StagedFile> still = fetch(*video.preview, preview);
      if (!still) {
        staging.remove(*file);
        continue;
      }
      std::optional<std::string> reference =
          store(*still, MediumKind::video_preview, *video.preview);
      console::line(console::kContentsChanged);
      note(video.block, std::move(reference), MediumKind::video_preview, *video.preview, preview);
      staging.remove(*file);
      staging.remove(*still);
      in_hand.clear();
    }
  }

  void place_image(const PlannedImage& image) {
    for (const std::string& source_address : image.sources) {
      std::optional<StagedFile> file = fetch(source_address, local_name(source_address));
      if (file) {
        note(image.tag, store(*file, MediumKind::image, source_address), MediumKind::image,
             source_address, file->name());
        staging.remove(*file);
      }
      in_hand.clear();
      context.pause_delay();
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

MediaOutcome run_media_stage(const RunContext& context, Source& source, Destination& destination,
                             const MediaPlan& plan, const MediaOptions& options) {
  bool keep_unfetchable = destination.traits().keeps_unfetchable_media;
  std::string in_hand;
  try {
    Stage stage{context, source,           destination,       StagingDir(context.staging_dir),
                options, keep_unfetchable, plan.markup.get(), {},
                in_hand};
    for (const PlannedVideo& video : plan.videos) stage.place_video(video);
    for (const PlannedImage& image : plan.images) stage.place_image(image);
    if (!stage.placed.kept.empty()) {
      console::warning(std::string("media left at their original address, ") +
                       (keep_unfetchable ? "not fetched: " : "gone from their host: ") +
                       describe(stage.placed.kept));
    }
    return {std::move(stage.placed), nullptr, {}};
  } catch (const StopRun&) {
    throw;  // the destination ends the run, not this article
  } catch (const RunRefused&) {
    throw;
  } catch (const std::exception& e) {
    console::line(console::error_occurred(secrets::redact(e.what())));
    return {std::nullopt, std::current_exception(), secrets::redact(in_hand)};
  }
}

}  // namespace ferry::pipeline
