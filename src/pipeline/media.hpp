#pragma once
// The media stage: re-hosting the images and video previews of one article body at the
// destination (destination.hpp), one medium at a time through the staging directory.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/destination.hpp"
#include "settings/context.hpp"

namespace ferry::pipeline {

// How the media stage treats media that are gone from their host.
struct MediaOptions {
  // A medium whose address answers 404 or 410 keeps its original markup, instead of failing the
  // stage; it is reported among the kept media.
  bool keep_missing_media = false;
  // Any medium that cannot be fetched (an error status, a failed or refused request, a reply
  // past the limits) keeps its original markup and is reported among the kept media, with its
  // cause. The archive does this: a page with one lost picture is still worth keeping.
  bool keep_unfetchable_media = false;
};

// A medium left at its original address (keep_missing_media).
struct KeptMedium {
  std::string address;  // as requested, secrets redacted
  long status = 0;      // 404 or 410; with keep_unfetchable_media any status, or 0
  std::string cause;    // with keep_unfetchable_media: what went wrong, on one line
};

struct RehostedBody {
  std::string body;              // references in place of the re-hosted media
  std::vector<KeptMedium> kept;  // each address once, in the order met
};

// What the media stage gives back: the rewritten body, or what ended the stage.
struct MediaOutcome {
  std::optional<RehostedBody> rehosted;  // nothing when the stage failed
  std::exception_ptr failure;            // then: the failure its "오류 발생 …" line showed
};

// "https://…/a.png (404), https://…/b.png (410)": the kept media on one line.
std::string describe(const std::vector<KeptMedium>& kept);

// Downloads every video's file and preview and every image of `content` into the context's
// staging directory, stores the previews and images at `destination`, has it replace their
// markup by the references it returned (the blog: its replacers) and removes the staged files,
// pausing `delay` seconds after each image source. A medium whose host answers a status other than
// 2xx fails, unless options allow keeping it. Addresses are requested as the page means them
// (character references decoded). Returns the rewritten body; on the first failure prints one "오류
// 발생 …" line and returns that failure instead. It never passes a failure on. Kept media are
// named on one warning line on standard error. A destination that wants_video_files is handed each
// video file as well, and each block's preview once (named after its own address).
MediaOutcome rehost_media(const settings::Context& context, Destination& destination,
                          std::string content, const MediaOptions& options = {});

}  // namespace ferry::pipeline
