#include "platform/html.hpp"

#include <fcntl.h>
#include <gumbo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "platform/html_carriage_returns.hpp"
#include "platform/html_nesting.hpp"
#include "platform/text.hpp"

namespace ferry::html {
namespace detail {

// Every block the parser allocates for one tree, linked so that the tree can be freed without
// walking it: the parser's own release recurses once per level and overflows the stack on a
// deeply nested tree.
class TreeMemory {
 public:
  TreeMemory() = default;
  TreeMemory(const TreeMemory&) = delete;
  TreeMemory& operator=(const TreeMemory&) = delete;
  ~TreeMemory() {
    while (head_ != nullptr) {
      Block* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }

  static void* allocate(void* self, std::size_t size) {
    auto* memory = static_cast<TreeMemory*>(self);
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) return nullptr;  // as malloc would
    block->previous = nullptr;
    block->next = memory->head_;
    if (memory->head_ != nullptr) memory->head_->previous = block;
    memory->head_ = block;
    return block + 1;
  }

  static void release(void* self, void* pointer) {
    if (pointer == nullptr) return;
    auto* memory = static_cast<TreeMemory*>(self);
    Block* block = static_cast<Block*>(pointer) - 1;
    if (block->previous != nullptr) {
      block->previous->next = block->next;
    } else {
      memory->head_ = block->next;
    }
    if (block->next != nullptr) block->next->previous = block->previous;
    std::free(block);
  }

 private:
  struct alignas(std::max_align_t) Block {
    Block* previous;
    Block* next;
  };
  Block* head_ = nullptr;
};

// The page text (with its CRs marked) and the tree that points into it.
struct Parsed {
  std::string text;
  CrMark mark;
  TreeMemory memory;  // holds the tree; freed with it
  GumboOutput* output = nullptr;

  Parsed() = default;
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
};

}  // namespace detail

namespace {

using detail::CrMark;
using detail::Escape;
using detail::Parsed;
using detail::TreeMemory;

// Parse errors are not recorded: nothing reads them. The tree's memory comes from `memory`.
GumboOptions parse_options(TreeMemory* memory) {
  GumboOptions o = kGumboDefaultOptions;
  o.max_errors = 0;
  if (memory != nullptr) {
    o.allocator = &TreeMemory::allocate;
    o.deallocator = &TreeMemory::release;
    o.userdata = memory;
  }
  return o;
}

// The parser's tree, with the html and body elements it always holds, may be this much deeper
// than the estimate before parsing, which leaves them out.
constexpr std::size_t kImpliedElements = 2;

std::string too_deep(std::size_t limit) {
  return "the page nests its elements more than " + std::to_string(limit) +
         " deep (the limit of open elements); it is not parsed";
}

// The parser (gumbo 0.10.1, built with its assertions) aborts on a CDATA section in an SVG or
// MathML element that holds HTML (title, desc, foreignObject, mi, annotation-xml, …) inside a
// table, when text follows the section: `<table><svg><title><![CDATA[x]]> `. The tokenizer
// makes CDATA sections only of the exact text "<![CDATA[", so a page without it cannot get
// there; a page with it is parsed first in a child process, and if the parser dies there the
// page fails instead of the whole run.
bool may_abort_the_parser(std::string_view text) {
  return text.find("<![CDATA[") != std::string_view::npos;
}

bool parser_survives(const std::string& text) {
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("cannot start a process to try the HTML parser");
  if (child == 0) {
    ::signal(SIGABRT,
             SIG_DFL);  // the parser's abort ends the child quietly, whatever handles it here
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    GumboOptions options = parse_options(nullptr);
    gumbo_parse_with_options(&options, text.data(), text.size());
    ::_exit(0);  // the tree goes with the process
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for the HTML parser's process");
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

const GumboVector* child_list(const GumboNode* node) {
  if (is_element(node)) return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

const GumboNode* child(const GumboVector& children, unsigned i) {
  return static_cast<const GumboNode*>(children.data[i]);
}

// The tag name as gumbo knows it (lower case), or as the page writes it for an unknown tag.
std::string_view raw_tag_name(const GumboNode* node) {
  const GumboElement& e = node->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  std::string_view source(e.original_tag.data, e.original_tag.length);
  // gumbo lets an ignored "</>" run into the source of the tag after it.
  while (source.substr(0, 3) == "</>") source.remove_prefix(3);
  if (source.empty() || source.front() != '<') return {};
  source.remove_prefix(1);
  std::size_t end = source.find_first_of(" \t\n\f\r/>");
  return source.substr(0, end);
}

// Tells elements by tag name, in any case.
class TagName {
 public:
  explicit TagName(std::string_view name)
      : name_(name), tag_(gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()))) {}

  bool matches(const GumboNode* node) const {
    if (!is_element(node)) return false;
    if (tag_ != GUMBO_TAG_UNKNOWN) return node->v.element.tag == tag_;
    return node->v.element.tag == GUMBO_TAG_UNKNOWN &&
           equals_ignoring_ascii_case(raw_tag_name(node), name_);
  }

 private:
  std::string_view name_;
  GumboTag tag_;
};

bool is_html(const GumboNode* node, GumboTag tag) {
  return is_element(node) && node->v.element.tag == tag &&
         node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

const GumboAttribute* attribute_at(const GumboNode* node, unsigned i) {
  return static_cast<const GumboAttribute*>(node->v.element.attributes.data[i]);
}

std::string_view attribute_prefix(const GumboAttribute& a) {
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return "xlink:";
    case GUMBO_ATTR_NAMESPACE_XML:
      return "xml:";
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return std::strcmp(a.name, "xmlns") == 0 ? "" : "xmlns:";
    case GUMBO_ATTR_NAMESPACE_NONE:
      break;
  }
  return "";
}

// Whether the attribute's full name (with its prefix, as written out) is `name`, in any case.
bool attribute_named(const GumboAttribute& a, std::string_view name) {
  std::string_view prefix = attribute_prefix(a);
  return name.size() >= prefix.size() &&
         equals_ignoring_ascii_case(name.substr(0, prefix.size()), prefix) &&
         equals_ignoring_ascii_case(name.substr(prefix.size()), a.name);
}

bool is_class(const GumboAttribute& a) {
  return a.attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && std::strcmp(a.name, "class") == 0;
}

const GumboAttribute* find_attribute(const GumboNode* node, std::string_view name) {
  const GumboVector& attributes = node->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const GumboAttribute* a = attribute_at(node, i);
    if (attribute_named(*a, name)) return a;
  }
  return nullptr;
}

bool class_value_holds(std::string_view value, std::string_view name, const CrMark& mark) {
  bool found = false;
  detail::for_each_class(value, mark,
                         [&](std::string_view piece) { found = found || piece == name; });
  return found;
}

bool element_has_class(const GumboNode* node, std::string_view name, const CrMark& mark) {
  const GumboAttribute* a = find_attribute(node, "class");
  return a != nullptr && class_value_holds(a->value, name, mark);
}

bool attribute_matches(const GumboNode* node, std::string_view attr, std::string_view value,
                       const CrMark& mark) {
  const GumboAttribute* a = find_attribute(node, attr);
  if (a == nullptr) return false;
  if (is_class(*a)) return class_value_holds(a->value, value, mark);
  return detail::restored_equals(a->value, value, mark);
}

enum class Step { descend, skip, stop };

// Visits the subtree of `root` in document order: `enter(node)` for every node, and, for every
// element (or the document), `leave(node)` after its descendants. Iterative, so that deeply
// nested pages cannot exhaust the stack.
template <class Enter, class Leave>
void walk(const GumboNode* root, Enter&& enter, Leave&& leave) {
  struct Frame {
    const GumboNode* node;
    unsigned next;
  };
  std::vector<Frame> stack;
  stack.reserve(32);
  auto visit = [&](const GumboNode* node) {
    Step step = enter(node);
    if (step == Step::stop) return false;
    if (child_list(node) != nullptr) {
      if (step == Step::descend) {
        stack.push_back({node, 0});
      } else {
        leave(node);
      }
    }
    return true;
  };
  if (!visit(root)) return;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = *child_list(top.node);
    if (top.next < children.length) {
      const GumboNode* next = child(children, top.next++);
      if (!visit(next)) return;
      continue;
    }
    const GumboNode* done = top.node;
    stack.pop_back();
    leave(done);
  }
}

template <class Enter>
void walk(const GumboNode* root, Enter&& enter) {
  walk(root, std::forward<Enter>(enter), [](const GumboNode*) {});
}

// The page source of a text-like node. For a CRLF the parser records the position of the LF:
// the CR before it belongs to the node too.
std::string_view node_source(const GumboNode* node, const Parsed& parsed) {
  const GumboStringPiece& piece = node->v.text.original_text;
  const char* begin = parsed.text.data();
  const char* end = begin + parsed.text.size();
  if (piece.length == 0 || std::less<>{}(piece.data, begin) || !std::less<>{}(piece.data, end)) {
    return {};
  }
  std::string_view source(piece.data, piece.length);
  if (source.front() == '\n' && piece.data > begin && piece.data[-1] == '\r') {
    source = std::string_view(piece.data - 1, piece.length + 1);
  }
  return source;
}

// The text of a text-like node as it is to be written. Where the page's CRs in white space were
// left to the parser, the node's source is used when it is that same white space with CRs.
std::string_view node_text(const GumboNode* node, const Parsed& parsed) {
  std::string_view text = node->v.text.text;
  if (!parsed.mark.recover_whitespace || node->type != GUMBO_NODE_WHITESPACE) return text;
  std::string_view source = node_source(node, parsed);
  std::size_t i = 0, j = 0;
  bool has_cr = false;
  while (i < source.size() && j < text.size()) {
    if (source[i] == '\r') {
      has_cr = true;
      if (text[j] != '\n') return text;
      i += i + 1 < source.size() && source[i + 1] == '\n' ? 2 : 1;
    } else {
      if (source[i] != text[j]) return text;
      ++i;
    }
    ++j;
  }
  return has_cr && i == source.size() && j == text.size() ? source : text;
}

// The line break right after the start tag of a pre, textarea or listing element that HTML
// parsing drops, as the page writes it; empty when there is none.
std::string_view dropped_line_break(const GumboNode* node, const Parsed& parsed) {
  if (!is_html(node, GUMBO_TAG_PRE) && !is_html(node, GUMBO_TAG_TEXTAREA) &&
      !is_html(node, GUMBO_TAG_LISTING)) {
    return {};
  }
  const GumboStringPiece& start_tag = node->v.element.original_tag;
  if (start_tag.length == 0) return {};
  const char* begin = parsed.text.data();
  const char* end = begin + parsed.text.size();
  if (std::less<>{}(start_tag.data, begin) || !std::less<>{}(start_tag.data, end)) return {};
  const char* after = start_tag.data + start_tag.length;
  if (after >= end || (*after != '\n' && *after != '\r')) return {};
  const GumboVector& children = node->v.element.children;
  if (children.length > 0) {
    const GumboNode* first = child(children, 0);
    bool text_like = first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE;
    if (text_like && node_source(first, parsed).data() == after) return {};  // kept
  }
  if (*after == '\n') return {after, 1};
  return {after, after + 1 < end && after[1] == '\n' ? 2u : 1u};
}

void append_text(std::string& out, const GumboNode* root, const Parsed& parsed) {
  walk(root, [&](const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        detail::append_restored(out, node_text(node, parsed), parsed.mark, Escape::none);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        out.append(dropped_line_break(node, parsed));
        break;
      default:
        break;
    }
    return Step::descend;
  });
}

// Serialisation.

bool is_void(const GumboNode* node) {
  if (node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML ||
      node->v.element.children.length > 0) {
    return false;
  }
  switch (node->v.element.tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

void write_attribute(std::string& out, const GumboAttribute& a, const CrMark& mark) {
  out += ' ';
  append_ascii_lower(out, attribute_prefix(a));
  append_ascii_lower(out, a.name);
  out += "=\"";
  const std::size_t value_start = out.size();
  if (is_class(a)) {
    bool first = true;
    detail::for_each_class(a.value, mark, [&](std::string_view name) {
      if (!first) out += ' ';
      first = false;
      detail::append_restored(out, name, mark, Escape::text);
    });
  } else {
    detail::append_restored(out, a.value, mark, Escape::text);
  }
  std::string_view written(out.data() + value_start, out.size() - value_start);
  const bool double_quote = written.find('"') != std::string_view::npos;
  if (double_quote && written.find('\'') == std::string_view::npos) {
    out[value_start - 1] = '\'';
    out += '\'';
    return;
  }
  if (double_quote) {  // both kinds of quotes: the double ones become references
    std::string value(written);
    out.resize(value_start);
    for (char c : value) {
      if (c == '"') {
        out += "&quot;";
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

void write_start_tag(std::string& out, const GumboNode* node, const Parsed& parsed) {
  out += '<';
  append_ascii_lower(out, raw_tag_name(node));
  const GumboVector& attributes = node->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    write_attribute(out, *attribute_at(node, i), parsed.mark);
  }
  out += is_void(node) ? "/>" : ">";
}

bool is_raw_text_parent(const GumboNode* node) {
  const GumboNode* parent = node->parent;
  return parent != nullptr &&
         (is_html(parent, GUMBO_TAG_SCRIPT) || is_html(parent, GUMBO_TAG_STYLE));
}

void write_outer_html(std::string& out, const GumboNode* root, const Parsed& parsed) {
  const CrMark& mark = parsed.mark;
  auto enter = [&](const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        write_start_tag(out, node, parsed);
        out.append(dropped_line_break(node, parsed));
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
        detail::append_restored(out, node_text(node, parsed), mark,
                                is_raw_text_parent(node) ? Escape::none : Escape::text);
        break;
      case GUMBO_NODE_CDATA:
        out += "<![CDATA[";
        detail::append_restored(out, node->v.text.text, mark, Escape::none);
        out += "]]>";
        break;
      case GUMBO_NODE_COMMENT:
        out += "<!--";
        detail::append_restored(out, node->v.text.text, mark, Escape::none);
        out += "-->";
        break;
      case GUMBO_NODE_DOCUMENT:
        break;
    }
    return Step::descend;
  };
  auto leave = [&](const GumboNode* node) {
    if (!is_element(node) || is_void(node)) return;
    out += "</";
    append_ascii_lower(out, raw_tag_name(node));
    out += '>';
  };
  walk(root, enter, leave);
}

// The size of an element's source, a first guess at the size of its serialisation.
std::size_t source_size(const GumboNode* node) {
  const GumboElement& e = node->v.element;
  if (e.end_pos.offset <= e.start_pos.offset) return 256;
  return e.end_pos.offset - e.start_pos.offset + e.original_end_tag.length + 64;
}

bool is_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// The number of elements on the deepest path of the tree under `root`.
std::size_t tree_depth(const GumboNode* root) {
  std::size_t depth = 0, deepest = 0;
  walk(
      root,
      [&](const GumboNode* node) {
        if (is_element(node)) deepest = std::max(deepest, ++depth);
        return Step::descend;
      },
      [&](const GumboNode* node) {
        if (is_element(node)) --depth;
      });
  return deepest;
}

}  // namespace

// Element

std::string Element::tag() const {
  std::string out;
  append_ascii_lower(out, raw_tag_name(node_));
  return out;
}

std::optional<std::string> Element::attribute(std::string_view name) const {
  const GumboAttribute* a = find_attribute(node_, name);
  if (a == nullptr) return std::nullopt;
  std::string value;
  detail::append_restored(value, a->value, parsed_->mark, Escape::none);
  return value;
}

bool Element::has_class(std::string_view name) const {
  return element_has_class(node_, name, parsed_->mark);
}

std::string Element::text() const {
  std::string out;
  append_text(out, node_, *parsed_);
  return out;
}

std::string Element::outer_html() const {
  std::string out;
  out.reserve(source_size(node_) + source_size(node_) / 8);
  write_outer_html(out, node_, *parsed_);
  return out;
}

// Document

Document::Document(std::unique_ptr<detail::Parsed> parsed) : parsed_(std::move(parsed)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse(std::string utf8_text) {
  if (detail::estimate_nesting(utf8_text, kMaxNesting) > kMaxNesting) {
    throw ParseError(too_deep(kMaxNesting));
  }
  auto parsed = std::make_unique<detail::Parsed>();
  parsed->text = std::move(utf8_text);
  parsed->mark = detail::mark_carriage_returns(parsed->text);
  if (may_abort_the_parser(parsed->text) && !parser_survives(parsed->text)) {
    throw ParseError(
        "the HTML parser aborts on the page (a CDATA section inside SVG or MathML in a table); "
        "it is not parsed");
  }
  GumboOptions options = parse_options(&parsed->memory);
  parsed->output = gumbo_parse_with_options(&options, parsed->text.data(), parsed->text.size());
  if (parsed->output == nullptr) throw ParseError("the HTML parser failed on the page");
  // The estimate falls short only where the parser reopens elements: the tree has the last word.
  if (tree_depth(parsed->output->document) > kMaxNesting + kImpliedElements) {
    throw ParseError(too_deep(kMaxNesting));
  }
  return Document(std::move(parsed));
}

std::optional<Element> Document::first(std::string_view tag, std::string_view attr,
                                       std::string_view value) const {
  std::optional<Element> found;
  const TagName name(tag);
  walk(parsed_->output->document, [&](const GumboNode* node) {
    if (name.matches(node) && attribute_matches(node, attr, value, parsed_->mark)) {
      found = Element(node, parsed_.get());
      return Step::stop;
    }
    return Step::descend;
  });
  return found;
}

std::vector<Element> Document::all(std::string_view tag, std::string_view attr,
                                   std::string_view value) const {
  std::vector<Element> found;
  const TagName name(tag);
  walk(parsed_->output->document, [&](const GumboNode* node) {
    if (name.matches(node) && attribute_matches(node, attr, value, parsed_->mark)) {
      found.push_back(Element(node, parsed_.get()));
    }
    return Step::descend;
  });
  return found;
}

std::vector<Element> Document::select_children(std::string_view parent_tag,
                                               std::string_view parent_class,
                                               std::string_view child_tag) const {
  std::vector<Element> found;
  const TagName parent_name(parent_tag), child_name(child_tag);
  walk(parsed_->output->document, [&](const GumboNode* node) {
    const GumboNode* parent = node->parent;
    if (child_name.matches(node) && parent != nullptr && parent_name.matches(parent) &&
        element_has_class(parent, parent_class, parsed_->mark)) {
      found.push_back(Element(node, parsed_.get()));
    }
    return Step::descend;
  });
  return found;
}

std::vector<Element> Document::select(std::string_view selector) const {
  auto unsupported = [&] {
    return std::invalid_argument("unsupported selector \"" + std::string(selector) +
                                 "\": only the form tag.class > tag is understood");
  };
  std::size_t arrow = selector.find('>');
  if (arrow == std::string_view::npos) throw unsupported();
  std::string_view parent = trim_html_space(selector.substr(0, arrow));
  std::string_view child_tag = trim_html_space(selector.substr(arrow + 1));
  std::size_t dot = parent.find('.');
  if (dot == std::string_view::npos) throw unsupported();
  std::string_view parent_tag = parent.substr(0, dot);
  std::string_view parent_class = parent.substr(dot + 1);
  if (!is_name(parent_tag) || !is_name(parent_class) || !is_name(child_tag)) throw unsupported();
  return select_children(parent_tag, parent_class, child_tag);
}

}  // namespace ferry::html
