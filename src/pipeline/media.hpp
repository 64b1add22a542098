#pragma once
// The media stage: taking the media of one article's plan (media_plan.hpp) from the source to
// the destination, one medium at a time through the staging directory.

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/destination.hpp"
#include "pipeline/media_plan.hpp"
#include "pipeline/run_context.hpp"
#include "pipeline/source.hpp"

namespace ferry::pipeline {

// How the media stage treats media that are gone from their host.
struct MediaOptions {
  // A medium whose address answers 404 or 410 keeps its original markup, instead of failing the
  // stage; it is reported among the kept media.
  bool keep_missing_media = false;
};

// What the media stage gives back: what it placed, or what ended the stage.
struct MediaOutcome {
  std::optional<PlacedMedia> placed;  // nothing when the stage failed
  std::exception_ptr failure;         // then: the failure its "오류 발생 …" line showed
  std::string medium;                 // then: the medium in hand (redacted); empty for none
};

// "https://…/a.png (404), https://…/b.png (410)": the kept media on one line.
std::string describe(const std::vector<KeptMedium>& kept);

// Fetches every medium of `plan` from `source` into the context's staging directory (each
// video's files and preview first, then every image), stores each at `destination` and removes
// the staged file, pausing the context's delay after each image source. A medium the source cannot
// give fails, unless the options (gone from its host) or the destination's traits (any medium
// that cannot be fetched) allow keeping it. For a destination that does not store video files,
// each video file is staged beside its preview, which is stored under the name the
// destination's traits give it (Traits::preview_name) and stands for the block; one that stores
// them is handed each file, then the block's preview once, named after its own address. A video
// block without a preview address fails for the former. Returns what was stored and kept;
// on the first failure prints one "오류 발생 …" line and returns that failure instead, with the
// address of the medium it was taking. It passes
// on only the destination's end of the run (StopRun, RunRefused), which is no medium's failure.
// Kept media are named on one warning line on standard error.
MediaOutcome run_media_stage(const RunContext& context, Source& source, Destination& destination,
                             const MediaPlan& plan, const MediaOptions& options = {});

}  // namespace ferry::pipeline
