// Parsing a page: the nesting checks before and after, the child process that tries a page the
// parser may abort on, and the allocator that lets a deep tree be freed without recursion and
// holds the parser to its budget.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "platform/error.hpp"
#include "platform/html/detail/nesting.hpp"
#include "platform/html/detail/tree.hpp"
#include "platform/html/html.hpp"

namespace ferry::html {
namespace {

using detail::is_element;
using detail::Parsed;
using detail::Step;
using detail::TreeMemory;
using detail::walk;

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

// Parses `text` with its memory from `memory`; nothing when the parser went past the budget.
// Holds no object with a destructor, so that the jump from the allocator skips none.
GumboOutput* parse_within_budget(const GumboOptions& options, const std::string& text,
                                 TreeMemory& memory) {
  if (setjmp(memory.over_budget) != 0) return nullptr;
  return gumbo_parse_with_options(&options, text.data(), text.size());
}

std::string over_budget(std::size_t budget) {
  return "the page would make the HTML parser allocate more than " + std::to_string(budget >> 20) +
         " MiB (it reopens elements left open far too often); it is not parsed";
}

bool parser_survives(const std::string& text) {
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  if (child < 0) throw Error(Kind::system, "cannot start a process to try the HTML parser");
  if (child == 0) {
    ::signal(SIGABRT,
             SIG_DFL);  // the parser's abort ends the child quietly, whatever handles it here
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    TreeMemory memory(detail::parse_budget(text.size()));
    GumboOptions options = parse_options(&memory);
    parse_within_budget(options, text, memory);  // past the budget, the real parse fails too
    ::_exit(0);                                  // the tree goes with the process
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw Error(Kind::system, "cannot wait for the HTML parser's process");
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

Document::Document(std::unique_ptr<detail::Parsed> parsed) : parsed_(std::move(parsed)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::parse(std::string utf8_text) {
  if (detail::estimate_nesting(utf8_text, kMaxNesting) > kMaxNesting) {
    throw ParseError(too_deep(kMaxNesting));
  }
  auto parsed = std::make_unique<detail::Parsed>(detail::parse_budget(utf8_text.size()));
  parsed->text = std::move(utf8_text);
  parsed->mark = detail::mark_carriage_returns(parsed->text);
  if (may_abort_the_parser(parsed->text) && !parser_survives(parsed->text)) {
    throw ParseError(
        "the HTML parser aborts on the page (a CDATA section inside SVG or MathML in a table); "
        "it is not parsed");
  }
  GumboOptions options = parse_options(&parsed->memory);
  parsed->output = parse_within_budget(options, parsed->text, parsed->memory);
  if (parsed->output == nullptr) throw ParseError(over_budget(parsed->memory.budget()));
  // The estimate falls short only where the parser reopens elements: the tree has the last word.
  if (tree_depth(parsed->output->document) > kMaxNesting + kImpliedElements) {
    throw ParseError(too_deep(kMaxNesting));
  }
  return Document(std::move(parsed));
}

}  // namespace ferry::html
