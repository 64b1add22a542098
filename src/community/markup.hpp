#pragma once
// The community site's article bodies as its editor writes them, described for the pipeline
// (pipeline/body_markup.hpp), and the key it names an article by. An archive folder holds such
// bodies too (archive/source.hpp).
//
// The video block pattern (exact case; a dot matches anything but a line feed):
//
//   <span\sclass=\"fr-video.*?\n?.*?\n?.*?\n?.*?<\/span>
//
// which the parsed tree holds as the span whose class list holds "fr-video"; a block's preview
// is the image_url attribute of its first start tag beginning with "<a"; the article
// is the body's div.post_article.

#include <memory>
#include <string>
#include <string_view>

#include "pipeline/body_markup.hpp"

namespace ferry::community {

// The markup of the site's article bodies, made once.
std::shared_ptr<const pipeline::BodyMarkup> body_markup();

// The key of the article numbered `number` on the board `board`: "clien-BOARD-NUMBER", as given
// (empty parts stay empty: "clien--").
std::string article_key(std::string_view board, std::string_view number);

}  // namespace ferry::community
