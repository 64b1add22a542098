#pragma once
// An article body in the archive: its parsed tree written out again with each saved medium's
// address turned into the saved file's (pipeline/media_rewrite.hpp). Which media there are, and
// which were saved, the media plan and the media stage said (pipeline/media_plan.hpp,
// pipeline/media.hpp).

#include <map>
#include <string>

#include "pipeline/media_rewrite.hpp"
#include "platform/html/html.hpp"

namespace ferry::archive {

// Saved media by the address they were fetched from: the file name beside the page.
using SavedFiles = std::map<std::string, std::string>;
// The preview address of each video source address, as the media plan pairs them.
using Previews = pipeline::VideoPreviews;

// The attribute changes that point the body at the saved files: src, srcset (of an image whose
// source is saved), poster, the preview anchor's attribute (`anchor`, the body's markup's) and
// href values that are saved addresses become the files' relative addresses, and a <video>
// without a poster whose first source has a saved preview in `previews` gets that as one.
html::Rewrite local_media(const SavedFiles& saved, Previews previews,
                          const pipeline::PreviewAnchor& anchor);

}  // namespace ferry::archive
