#pragma once
// An article body in the archive: the media it embeds, found in its parsed tree, and the tree
// written out again with each saved medium's address turned into the saved file's.

#include <map>
#include <string>
#include <vector>

#include "platform/html/html.hpp"

namespace ferry::archive {

// Saved media by the address they were fetched from: the file name beside the page.
using SavedFiles = std::map<std::string, std::string>;

// The addresses of the media of the body under `root`, each once, in document order: image
// sources, video sources (of <video> and <source>) and video previews (image_url of a link in a
// video block, and poster).
std::vector<std::string> media_addresses(const html::Element& root);

// The attribute changes that point the body at the saved files: src, srcset (of an image whose
// source is saved), poster, image_url and href values that are saved addresses become the files'
// relative addresses, and a <video> without a poster gets its block's saved preview as one.
html::Rewrite local_media(const html::Element& root, const SavedFiles& saved);

}  // namespace ferry::archive
