/*
 * Turns each saved file name into a relative href keyed by the address it was fetched from. It
 * hands these, the video previews and the markup's preview anchor to pipeline::media_rewrite.
 */
#include "archive/body.hpp"

#include <utility>

#include "archive/layout.hpp"

namespace ferry::archive {

html::Rewrite local_media(const SavedFiles& saved, Previews previews,
                          const pipeline::PreviewAnchor& anchor) {
  pipeline::MediaReferences references;
  for (const auto& [address, file] : saved) references.emplace(address, relative_href(file));
  return pipeline::media_rewrite(std::move(references), std::move(previews), anchor);
}

}  // namespace ferry::archive
