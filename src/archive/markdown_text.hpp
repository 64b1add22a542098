#pragma once
// The text rules of the Markdown the archive writes: escaping text so that it reads back as
// itself, link destinations, code spans, raw HTML blocks, and YAML for the front matter.

#include <cstddef>
#include <string>
#include <string_view>

namespace ferry::archive {

// Appends `text` escaped for Markdown: the characters that could start markup get a backslash.
// Those that only count at the start of a line are escape_line_start's.
void append_markdown_escaped(std::string& out, std::string_view text);

// A line of a paragraph that starts with something a line start would read as markup ("# ",
// "- ", "+ ", "= ", "1. ", "1) "), escaped.
std::string escape_line_start(std::string line);

// The longest run of backticks in `text` (a code span's fence must be longer).
std::size_t longest_backticks(std::string_view text);

// A link destination: as it is when it holds nothing that would end it; otherwise <…>, with
// what may not stand inside that percent-encoded.
std::string link_destination(std::string_view address);

// Raw HTML as one block: no blank line may fall inside it, or the block would end there.
std::string raw_block(std::string html);

// `text` as a YAML double-quoted scalar: "…" with \\, \" and control characters escaped.
std::string yaml_quoted(std::string_view text);

}  // namespace ferry::archive
