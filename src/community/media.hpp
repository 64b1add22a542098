#pragma once
// The media stage: re-hosting the images and video previews of one article body on the blog.

#include <optional>
#include <string>

namespace ferry::community {

// Downloads every video's file and preview and every image of `content` into the staging
// directory, uploads the previews and images, replaces their markup by the replacers the blog
// returns and removes the staged files, pausing `delay` seconds after each image source.
// Returns the rewritten body; on the first failure prints one "오류 발생 …" line and returns
// nothing. It never passes a failure on.
std::optional<std::string> rehost_media(std::string content);

}  // namespace ferry::community
