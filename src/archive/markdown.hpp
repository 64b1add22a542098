#pragma once
// An article body as CommonMark: paragraphs, line breaks, headings, emphasis, links, images,
// lists, block quotes, code and simple tables (in the GitHub form); what Markdown cannot say
// (a video block, a table with merged or block-holding cells, markup nested past a sane depth)
// stays raw HTML, in a block of its own. Text is escaped, so that it reads back as itself.

#include <string>
#include <string_view>

#include "platform/html.hpp"

namespace ferry::archive {

// The body under `root` in CommonMark, its media attributes changed by `rewrite` (body.hpp).
std::string to_markdown(const html::Element& root, const html::Rewrite& rewrite);

// `text` as a YAML double-quoted scalar: "…" with \\, \" and control characters escaped.
std::string yaml_quoted(std::string_view text);

}  // namespace ferry::archive
