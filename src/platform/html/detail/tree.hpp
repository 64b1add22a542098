#pragma once
// Internal to the HTML layer (html_*.cpp): the parsed page as gumbo holds it, and the helpers
// that read gumbo's nodes.

#include <gumbo.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/html/detail/carriage_returns.hpp"
#include "platform/text/text.hpp"

namespace ferry::html::detail {

// Every block the parser allocates for one tree, linked so that the tree can be freed without
// walking it: the parser's own release recurses once per level and overflows the stack on a
// deeply nested tree.
//
// It also holds the parser to a budget of bytes. The parser's work grows with what it allocates,
// and some markup makes it allocate far more than the page holds: formatting elements left open
// are reopened for every paragraph that follows (a few thousand unclosed <b id=N> before a few
// thousand <p> make millions of elements out of 40 KB). Past the budget the parse is abandoned:
// the allocation jumps back to parse_within_budget() (nothing but the parser's C frames lies
// between), and every block it made is freed with this object.
class TreeMemory {
 public:
  explicit TreeMemory(std::size_t budget = SIZE_MAX) : budget_(budget) {}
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
    if (size > memory->budget_ - memory->allocated_) std::longjmp(memory->over_budget, 1);
    memory->allocated_ += size;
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

  std::size_t budget() const { return budget_; }

  // Where an allocation past the budget lands; see parse_within_budget().
  std::jmp_buf over_budget{};

 private:
  struct alignas(std::max_align_t) Block {
    Block* previous;
    Block* next;
  };
  Block* head_ = nullptr;
  std::size_t budget_;
  std::size_t allocated_ = 0;  // every byte the parser asked for, released or not
};

// What the parser may allocate for a page of `size` bytes: ordinary pages take 8 to 10 times
// their size, so the budget only stops markup that makes the parser multiply elements.
inline std::size_t parse_budget(std::size_t size) {
  constexpr std::size_t kBase = std::size_t{64} << 20;
  constexpr std::size_t kPerByte = 32;
  if (size > (SIZE_MAX - kBase) / kPerByte) return SIZE_MAX;
  return kBase + size * kPerByte;
}

// The page text (with its CRs marked) and the tree that points into it.
struct Parsed {
  std::string text;
  CrMark mark;
  TreeMemory memory;  // holds the tree; freed with it
  GumboOutput* output = nullptr;

  explicit Parsed(std::size_t budget) : memory(budget) {}
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
};

// Nodes and attributes. A text-like node is a text, white-space or CDATA node.

bool is_element(const GumboNode* node);
// The children of an element or the document; nothing for any other node.
const GumboVector* child_list(const GumboNode* node);
const GumboNode* child(const GumboVector& children, unsigned i);
// The tag name as gumbo knows it (lower case), or as the page writes it for an unknown tag.
std::string_view raw_tag_name(const GumboNode* node);
// Whether `node` is the HTML element `tag`.
bool is_html(const GumboNode* node, GumboTag tag);
const GumboAttribute* attribute_at(const GumboNode* node, unsigned i);
// "xlink:", "xml:", "xmlns:" or nothing: the prefix that the attribute is written out with.
std::string_view attribute_prefix(const GumboAttribute& a);
bool is_class(const GumboAttribute& a);
// The attribute whose full name is `name`, in any case; null when there is none.
const GumboAttribute* find_attribute(const GumboNode* node, std::string_view name);
// Whether the element's class attribute holds the class `name`.
bool element_has_class(const GumboNode* node, std::string_view name, const CrMark& mark);
// Whether the element's attribute `attr` is `value` (for "class": holds the class `value`).
bool attribute_matches(const GumboNode* node, std::string_view attr, std::string_view value,
                       const CrMark& mark);
// The page source of a text-like node. For a CRLF the parser records the position of the LF:
// the CR before it belongs to the node too.
std::string_view node_source(const GumboNode* node, const Parsed& parsed);
// The text of a text-like node as it is to be written. Where the page's CRs in white space were
// left to the parser, the node's source is used when it is that same white space with CRs.
std::string_view node_text(const GumboNode* node, const Parsed& parsed);
// The line break right after the start tag of a pre, textarea or listing element that HTML
// parsing drops, as the page writes it; empty when there is none.
std::string_view dropped_line_break(const GumboNode* node, const Parsed& parsed);

// Tells elements by tag name, in any case.
class TagName {
 public:
  explicit TagName(std::string_view name)
      : name_(name), tag_(gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()))) {}

  bool matches(const GumboNode* node) const {
    if (!is_element(node)) return false;
    if (tag_ != GUMBO_TAG_UNKNOWN) return node->v.element.tag == tag_;
    return node->v.element.tag == GUMBO_TAG_UNKNOWN &&
           text::equals_ignoring_ascii_case(raw_tag_name(node), name_);
  }

 private:
  std::string_view name_;
  GumboTag tag_;
};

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

}  // namespace ferry::html::detail
