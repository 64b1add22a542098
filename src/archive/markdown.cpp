/*
 * Turns a parsed HTML element tree into Markdown. The Converter walks the children, gathers inline
 * content into paragraphs and gives each block element its own Markdown form, joining blocks with
 * blank lines. Attribute values and raw HTML both pass through the caller's html::Rewrite, so
 * links and media addresses come out already rewritten. Anything Markdown cannot hold plainly,
 * such as video blocks, tables that are not simple or elements nested deeper than kMaxDepth, is
 * kept as raw HTML. to_markdown is the one entry point and ends non-empty output with a line feed.
 */
#include "archive/markdown.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "archive/markdown_text.hpp"
#include "platform/text/text.hpp"

namespace ferry::archive {
namespace {

// Deeper than this, an element is written as raw HTML: no page nests lists or quotes so deep.
constexpr int kMaxDepth = 64;

// Elements listed here end the current paragraph and are converted as blocks; any other tag is
// treated as inline content.
bool is_block(const std::string& tag) {
  static const char* const kBlocks[] = {
      "address", "article", "aside",      "blockquote", "center", "dd",     "details", "dl", "dt",
      "div",     "figure",  "figcaption", "footer",     "form",   "h1",     "h2",      "h3", "h4",
      "h5",      "h6",      "header",     "hr",         "li",     "main",   "nav",     "ol", "p",
      "pre",     "section", "table",      "ul",         "video",  "iframe", "audio"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), tag) != std::end(kBlocks);
}

// Holds references to the rewrite and the video class, so it must not outlive them; depth grows by
// one for each level of nesting, whichever method descends.
class Converter {
 public:
  Converter(const html::Rewrite& rewrite, const pipeline::ElementClass& video_block)
      : rewrite_(rewrite), video_block_(video_block) {}

  // The blocks of `element`'s children, separated by blank lines.
  std::string blocks(const html::Element& element, int depth) {
    std::vector<std::string> out;
    std::string inline_run;
    // Ends the paragraph gathered so far; a run of only white space gives nothing and adds no
    // block.
    auto flush = [&] {
      std::string paragraph = finish_paragraph(inline_run);
      if (!paragraph.empty()) out.push_back(std::move(paragraph));
      inline_run.clear();
    };
    for (const html::Child& child : element.children()) {
      if (!child.element) {
        append_text(inline_run, child.text);
        continue;
      }
      std::string tag = child.element->tag();
      // Elements of the video class count as blocks even when their tag is inline, so they are not
      // folded into a paragraph.
      if (!is_block(tag) && !video_block_.matches(*child.element)) {
        append_inline(inline_run, *child.element, depth + 1);
        continue;
      }
      flush();
      std::string block = block_of(*child.element, tag, depth + 1);
      if (!block.empty()) out.push_back(std::move(block));
    }
    flush();
    std::string joined;
    for (const std::string& block : out) {
      if (!joined.empty()) joined += "\n\n";
      joined += block;
    }
    return joined;
  }

 private:
  std::string raw(const html::Element& element) const {
    return raw_block(element.outer_html(rewrite_));
  }

  std::string rewritten(const html::Element& element, std::string_view name) const {
    std::optional<std::string> value = element.attribute(name);
    if (!value) return {};
    if (rewrite_.attribute) {
      if (auto changed = rewrite_.attribute(element, name, *value)) return *changed;
    }
    return *value;
  }

  std::string block_of(const html::Element& element, const std::string& tag, int depth) {
    if (depth > kMaxDepth) return raw(element);
    // Media that Markdown cannot show are kept as HTML inside a div of class video.
    if (video_block_.matches(element) || tag == "video" || tag == "iframe" || tag == "audio") {
      return "<div class=\"video\">" + raw(element) + "</div>";
    }
    if (html::is_heading(tag)) {
      std::string text = single_line(inline_of(element, depth));
      if (text.empty()) return {};
      // The level is the tag's digit: for h3, tag[1] - '0' is 3, giving '### ' before the text.
      return std::string(static_cast<std::size_t>(tag[1] - '0'), '#') + " " + text;
    }
    if (tag == "hr") return "---";
    // pre keeps its text as it is, unescaped, inside a fence.
    if (tag == "pre") return code_block(element.text());
    if (tag == "ul" || tag == "ol") return list(element, tag == "ol", depth);
    if (tag == "blockquote") {
      std::string inner = blocks(element, depth);
      if (inner.empty()) return {};
      // Empty lines of the quote get '>' alone, so the quote's own blank lines do not end it.
      return prefix_lines(inner, "> ", ">");
    }
    if (tag == "table") return table(element, depth);
    if (tag == "p") return finish_paragraph(inline_of(element, depth));
    return blocks(element, depth);  // div, section, li outside a list and the like
  }

  std::string list(const html::Element& element, bool ordered, int depth) {
    std::vector<std::string> items;
    int number = 1;
    if (ordered) {
      if (auto start = element.attribute("start")) {
        int value = 0;
        // At most eight digits, so stoi cannot overflow an int; any other start leaves the count
        // at 1.
        bool digits = !start->empty() && start->size() < 9;
        for (char c : *start) digits = digits && text::is_ascii_digit(c);
        if (digits) value = std::stoi(*start);
        if (digits) number = value;
      }
    }
    bool loose = false;
    for (const html::Child& child : element.children()) {
      if (!child.element) continue;  // white space between items
      // A child that is not li is converted as a block of its own and still gets a marker.
      std::string content = child.element->tag() == "li"
                                ? blocks(*child.element, depth + 1)
                                : block_of(*child.element, child.element->tag(), depth + 1);
      // One item holding a blank line makes the whole list loose, and all items are then separated
      // by blank lines.
      if (content.find("\n\n") != std::string::npos) loose = true;
      std::string marker = ordered ? std::to_string(number++) + ". " : "- ";
      if (content.empty()) {
        // An empty item is just its marker without the trailing space, such as '-' or '3.'.
        items.push_back(marker.substr(0, marker.size() - 1));
        continue;
      }
      // Following lines are indented by the marker's width so they stay in the item: four spaces
      // after '10. '.
      items.push_back(marker + indent_after_first(content, marker.size()));
    }
    std::string out;
    for (const std::string& item : items) {
      if (!out.empty()) out += loose ? "\n\n" : "\n";
      out += item;
    }
    return out;
  }

  // A table in the GitHub form when it is simple: rows of cells that hold only inline content,
  // none merged, all rows as long as the first, which becomes the header. Otherwise raw HTML.
  // A table in the GitHub form when it is simple (rows of plain cells, all as wide as the first,
  // no caption, no merged cell, no block in a cell); otherwise as raw HTML.
  std::string table(const html::Element& element, int depth) {
    std::optional<std::vector<Row>> rows = simple_rows(element, depth);
    // An empty table, or one whose first row has no cells, has no header to give, so it stays
    // HTML.
    if (!rows || rows->empty() || rows->front().empty()) return raw(element);
    for (const Row& row : *rows) {
      if (row.size() != rows->front().size()) return raw(element);
    }
    auto line = [](const Row& cells) {
      std::string out = "|";
      // An empty cell is written as blanks so the row keeps its columns.
      for (const std::string& cell : cells) out += " " + (cell.empty() ? " " : cell) + " |";
      return out;
    };
    std::string out = line(rows->front()) + "\n|";
    // The separator row: one '---' for each column of the header.
    for (std::size_t i = 0; i < rows->front().size(); ++i) out += " --- |";
    for (std::size_t r = 1; r < rows->size(); ++r) out += "\n" + line((*rows)[r]);
    return out;
  }

  using Row = std::vector<std::string>;

  // The rows of `table` as one line of Markdown per cell; nothing when the table is not simple.
  std::optional<std::vector<Row>> simple_rows(const html::Element& table, int depth) {
    std::vector<Row> rows;
    for (const html::Child& part : table.children()) {
      if (!part.element) continue;
      std::string tag = part.element->tag();
      if (tag == "tr") {
        if (!take_row(rows, *part.element, depth)) return std::nullopt;
      } else if (tag == "thead" || tag == "tbody" || tag == "tfoot") {
        for (const html::Child& row : part.element->children()) {
          if (!row.element) continue;
          if (row.element->tag() != "tr" || !take_row(rows, *row.element, depth)) {
            return std::nullopt;
          }
        }
      } else {
        return std::nullopt;  // a caption, colgroup or anything else
      }
    }
    return rows;
  }

  // Adds the cells of `row` to `rows`; false when one of them is not a plain cell.
  bool take_row(std::vector<Row>& rows, const html::Element& row, int depth) {
    Row cells;
    for (const html::Child& c : row.children()) {
      if (!c.element) {
        // Text other than white space directly inside a row has no cell to go in, so the table is
        // not simple.
        if (!text::trim_html_space(c.text).empty()) return false;
        continue;
      }
      std::string tag = c.element->tag();
      // Merged cells and cells holding blocks have no GitHub form.
      if ((tag != "td" && tag != "th") || c.element->attribute("colspan") ||
          c.element->attribute("rowspan") || holds_blocks(*c.element)) {
        return false;
      }
      cells.push_back(single_line(inline_of(*c.element, depth + 1)));
    }
    rows.push_back(std::move(cells));
    return true;
  }

  bool holds_blocks(const html::Element& element) const {
    for (const html::Child& child : element.children()) {
      if (!child.element) continue;
      if (is_block(child.element->tag()) || video_block_.matches(*child.element) ||
          child.element->tag() == "br" || holds_blocks(*child.element)) {
        return true;
      }
    }
    return false;
  }

  std::string inline_of(const html::Element& element, int depth) {
    std::string out;
    for (const html::Child& child : element.children()) {
      if (child.element) {
        append_inline(out, *child.element, depth + 1);
      } else {
        append_text(out, child.text);
      }
    }
    return out;
  }

  // Text with its white space collapsed, as a browser shows it, and escaped.
  static void append_text(std::string& out, std::string_view text) {
    std::string collapsed;
    for (char c : text) {
      if (text::is_html_space(c)) {
        if (collapsed.empty() || collapsed.back() != ' ') collapsed += ' ';
      } else {
        collapsed += c;
      }
    }
    // Text arrives in pieces between elements, so a leading blank is dropped when the output
    // already ends in one: 'a ' then ' b' gives 'a b'.
    if (!collapsed.empty() && collapsed.front() == ' ' && !out.empty() && out.back() == ' ') {
      collapsed.erase(0, 1);
    }
    append_markdown_escaped(out, collapsed);
  }

  void append_inline(std::string& out, const html::Element& element, int depth) {
    std::string tag = element.tag();
    if (depth > kMaxDepth) {
      out += raw(element);
      return;
    }
    if (tag == "br") {
      // A backslash before a line feed is a hard break; finish_paragraph and single_line look for
      // exactly this pair.
      out += "\\\n";
    } else if (tag == "img") {
      std::string alt;
      std::string alt_text = element.attribute("alt").value_or("");
      // Line breaks in alt text would break the image syntax, so they become blanks.
      for (char& c : alt_text) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      append_markdown_escaped(alt, alt_text);
      out += "![" + alt + "](" + link_destination(rewritten(element, "src")) + ")";
    } else if (tag == "a") {
      std::string text = inline_of(element, depth);
      std::string href = rewritten(element, "href");
      if (href.empty()) {
        out += text;
      } else {
        // A link with no visible text shows its address as its text.
        if (text::trim_html_space(text).empty()) {
          text.clear();
          append_markdown_escaped(text, href);
        }
        out += "[" + text + "](" + link_destination(href) + ")";
      }
    } else if (tag == "strong" || tag == "b") {
      wrap(out, inline_of(element, depth), "**");
    } else if (tag == "em" || tag == "i") {
      wrap(out, inline_of(element, depth), "*");
    } else if (tag == "code" || tag == "kbd" || tag == "samp") {
      std::string text = element.text();
      for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
      }
      // The fence is one backtick longer than the longest run inside, so for a``b it is three
      // backticks; a blank pads text that starts or ends with a backtick so it is not read as part
      // of the fence.
      std::string fence(longest_backticks(text) + 1, '`');
      bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
      out += fence + (pad ? " " : "") + text + (pad ? " " : "") + fence;
    } else if (tag == "script" || tag == "style") {
      // nothing to read
    } else {
      out += inline_of(element, depth);  // span, font, u, small and the like: their content
    }
  }

  // `text` between `mark`s, with the blanks at its ends outside them (CommonMark wants the
  // marks against the text).
  static void wrap(std::string& out, const std::string& text, const std::string& mark) {
    // Text of only blanks gets no marks; otherwise ' bold ' with '**' gives ' **bold** '.
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
      out += text;
      return;
    }
    std::size_t last = text.find_last_not_of(' ');
    out += text.substr(0, first) + mark + text.substr(first, last + 1 - first) + mark +
           text.substr(last + 1);
  }

  // A paragraph's inline text: each line trimmed and its start escaped, the lines joined by hard
  // breaks, none at its ends. Line feeds in the text come only from <br> (each after its "\").
  static std::string finish_paragraph(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string& line = lines[i];
      // Each line but the last ends with the backslash a br put before its line feed; it is
      // dropped here and put back only between kept lines. For text a then a br, the pieces are a
      // with its backslash and an empty one; the empty end is dropped and the result is just a.
      if (i + 1 < lines.size() && !line.empty() && line.back() == '\\') line.pop_back();
      line = escape_line_start(std::string(text::trim_html_space(line)));
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\\\n";
      out += lines[i];
    }
    return out;
  }

  // The pieces of `text` between its line feeds: one more than it has line feeds.
  static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // The <= gives a piece after a final line feed and one piece for empty text: a followed by a
    // line feed gives a and an empty piece.
    while (at <= text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  static std::string single_line(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Headings and table cells must be one line, so hard breaks and bare line feeds become
      // blanks.
      if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
        out += ' ';
        ++i;
      } else if (text[i] == '\n') {
        out += ' ';
      } else {
        out += text[i];
      }
    }
    return std::string(text::trim_html_space(out));
  }

  static std::string code_block(std::string text) {
    // At least three backticks, and more than any run in the code, so the code cannot close the
    // fence early.
    std::string fence(std::max<std::size_t>(3, longest_backticks(text) + 1), '`');
    // One trailing line feed is dropped because the closing fence adds its own.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return fence + "\n" + text + "\n" + fence;
  }

  static std::string prefix_lines(const std::string& text, const std::string& prefix,
                                  const std::string& empty_prefix) {
    std::string out;
    for (const std::string& line : lines_of(text)) {
      if (!out.empty()) out += '\n';
      out += line.empty() ? empty_prefix : prefix + line;
    }
    return out;
  }

  static std::string indent_after_first(const std::string& text, std::size_t width) {
    std::string pad(width, ' ');
    std::string out;
    bool first = true;
    for (const std::string& line : lines_of(text)) {
      if (!first) out += '\n';
      // Empty lines are not padded, so no line is left holding only blanks.
      out += first || line.empty() ? line : pad + line;
      first = false;
    }
    return out;
  }

  const html::Rewrite& rewrite_;
  const pipeline::ElementClass& video_block_;
};

}  // namespace

std::string to_markdown(const html::Element& root, const html::Rewrite& rewrite,
                        const pipeline::ElementClass& video_block) {
  Converter converter(rewrite, video_block);
  std::string out = converter.blocks(root, 0);
  // Non-empty output ends with a line feed; empty output stays empty.
  if (!out.empty()) out += '\n';
  return out;
}

}  // namespace ferry::archive
