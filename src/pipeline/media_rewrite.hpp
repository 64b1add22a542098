#pragma once
// Pointing a body's media at where a destination put them, in the parsed tree rather than in the
// text: the attribute changes that turn each stored medium's address into the destination's
// reference for it, and give a video its stored preview as a poster. A destination that rewrites
// the tree (the archive's relative file addresses, a site's upload addresses) says only what
// each address becomes.

#include <map>
#include <string>

#include "pipeline/body_markup.hpp"
#include "pipeline/media_plan.hpp"
#include "platform/html/html.hpp"

namespace ferry::pipeline {

// What each medium's address becomes, by the address it was fetched from.
using MediaReferences = std::map<std::string, std::string>;
// The preview address of each video source address, as the media plan pairs them.
using VideoPreviews = std::map<std::string, std::string>;

// The previews of `plan`'s video blocks, by each of their source addresses.
VideoPreviews video_previews(const MediaPlan& plan);

// The attribute changes that point a body at `references`: src, srcset (of an image whose source
// has a reference), poster, the preview anchor's attribute (`anchor`, the body's markup's) and
// href values that are referenced addresses become their references, and a <video> without a
// poster whose first source has a referenced preview in `previews` gets that as one.
html::Rewrite media_rewrite(MediaReferences references, VideoPreviews previews,
                            const PreviewAnchor& anchor);

}  // namespace ferry::pipeline
