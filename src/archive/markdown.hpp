#pragma once
// An article body as CommonMark: paragraphs, line breaks, headings, emphasis, links, images,
// lists, block quotes, code and simple tables (in the GitHub form); what Markdown cannot say
// (a video block, a table with merged or block-holding cells, markup nested past a sane depth)
// stays raw HTML, in a block of its own. Text is escaped, so that it reads back as itself.

#include <string>
#include <string_view>

#include "archive/markdown_text.hpp"
#include "pipeline/body_markup.hpp"
#include "platform/html/html.hpp"

namespace ferry::archive {

// The body under `root` in CommonMark, its media attributes changed by `rewrite` (body.hpp); the
// elements of `video_block`'s kind are the body's video blocks (its markup's, body_markup.hpp).
std::string to_markdown(const html::Element& root, const html::Rewrite& rewrite,
                        const pipeline::ElementClass& video_block);

}  // namespace ferry::archive
