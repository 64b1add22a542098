#include "platform/html_nesting.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text.hpp"

namespace ferry::html::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;

enum class Space { html, svg, math };

struct Open {
  std::string name;  // lower case
  Space space;
};

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_void(std::string_view n) {
  return one_of(
      n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
          "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

bool is_raw_text(std::string_view n) {
  return one_of(n,
                {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

bool is_heading(std::string_view n) {
  return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6';
}

bool is_special(const Open& e) {
  if (e.space == Space::svg) return one_of(e.name, {"foreignobject", "desc", "title"});
  if (e.space == Space::math) {
    return one_of(e.name, {"mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
  }
  return is_heading(e.name) ||
         one_of(
             e.name,
             {"address",  "applet",     "area",     "article",    "aside",  "base",      "basefont",
              "bgsound",  "blockquote", "body",     "br",         "button", "caption",   "center",
              "col",      "colgroup",   "dd",       "details",    "dir",    "div",       "dl",
              "dt",       "embed",      "fieldset", "figcaption", "figure", "footer",    "form",
              "frame",    "frameset",   "head",     "header",     "hgroup", "hr",        "html",
              "iframe",   "img",        "input",    "keygen",     "li",     "link",      "listing",
              "main",     "marquee",    "menu",     "meta",       "nav",    "noembed",   "noframes",
              "noscript", "object",     "ol",       "p",          "param",  "plaintext", "pre",
              "script",   "section",    "select",   "source",     "style",  "summary",   "table",
              "tbody",    "td",         "template", "textarea",   "tfoot",  "th",        "thead",
              "title",    "tr",         "track",    "ul",         "wbr",    "xmp"});
}

// A boundary of the parser's default scope: an end tag does not reach past it.
bool is_scope_boundary(const Open& e) {
  if (e.space != Space::html) return is_special(e);
  return one_of(
      e.name, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"});
}

bool is_integration_point(const Open& e) { return e.space != Space::html && is_special(e); }

// HTML start tags that end svg and math content.
bool leaves_foreign_content(std::string_view n) {
  return is_heading(n) ||
         one_of(n, {"b",   "big",   "blockquote", "body",  "br",    "center", "code",   "dd",
                    "div", "dl",    "dt",         "em",    "embed", "head",   "hr",     "i",
                    "img", "li",    "listing",    "menu",  "meta",  "nobr",   "ol",     "p",
                    "pre", "ruby",  "s",          "small", "span",  "strong", "strike", "sub",
                    "sup", "table", "tt",         "u",     "ul",    "var"});
}

// Start tags that close an open p (in button scope).
bool closes_p(std::string_view n) {
  return is_heading(n) ||
         one_of(n,
                {"address", "article", "aside",     "blockquote", "center",     "details", "dialog",
                 "dir",     "div",     "dl",        "fieldset",   "figcaption", "figure",  "footer",
                 "header",  "hgroup",  "main",      "menu",       "nav",        "ol",      "p",
                 "section", "summary", "ul",        "pre",        "listing",    "form",    "li",
                 "dd",      "dt",      "plaintext", "xmp"});
}

// The model of the stack of open elements. Every search runs in constant time: for each name,
// and for each kind of element that stops a search, the positions of the open ones are kept, so
// that a page cannot make the estimate itself slow.
class Model {
 public:
  explicit Model(std::size_t limit) : limit_(limit) {}

  bool over() const { return deepest_ > limit_; }
  std::size_t deepest() const { return deepest_; }
  bool in_foreign() const { return !stack_.empty() && stack_.back().space != Space::html; }

  // Handles a start tag; returns whether its content is raw text to be skipped.
  bool start(const std::string& name, bool self_closing) {
    if (in_foreign() && !is_integration_point(stack_.back())) {
      if (!leaves_foreign_content(name)) {
        if (!self_closing) push(name, stack_.back().space);
        return false;
      }
      while (in_foreign() && !is_integration_point(stack_.back())) pop();
    }
    if (name == "svg" || name == "math") {
      if (!self_closing) push(name, name == "svg" ? Space::svg : Space::math);
      return false;
    }
    if (is_void(name) || name == "html" || name == "head" || name == "body") return false;
    if (is_raw_text(name)) return true;

    if (closes_p(name)) close_in_scope("p", {"button"});
    if (is_heading(name) && !stack_.empty() && is_html(stack_.back()) &&
        is_heading(stack_.back().name)) {
      pop();
    }
    if (name == "li") {
      close_item({"li"});
    } else if (name == "dd" || name == "dt") {
      close_item({"dd", "dt"});
    } else if (name == "option" || name == "optgroup") {
      if (top_is("option")) pop();
      if (name == "optgroup" && top_is("optgroup")) pop();
    } else if (name == "a" || name == "nobr") {
      close_formatting(name);
    } else if (name == "button") {
      close_in_scope("button", {});
    } else if (name == "select") {
      if (close_in_scope("select", {})) return false;  // a nested select ends the open one
    } else if (name == "form") {
      if (nearest("form") != kNone) return false;  // ignored while a form is open
    } else if (one_of(name, {"tr", "td", "th", "tbody", "thead", "tfoot", "caption", "colgroup"})) {
      if (!enter_table_context(name)) return false;
    }
    push(name, Space::html);
    return false;
  }

  void end(const std::string& name) {
    // Inside svg or math an end tag closes the nearest foreign element of its name.
    if (in_foreign()) {
      const long long foreign = std::max(nearest(name, Space::svg), nearest(name, Space::math));
      if (foreign != kNone && foreign > top(html_)) {
        pop_to(foreign);
        return;
      }
    }
    if (is_void(name) || name == "html" || name == "head" || name == "body") return;
    if (name == "form") {
      const long long at = nearest("form");
      if (at != kNone) remove_form(at);
      return;
    }
    if (name == "p") {
      close_in_scope("p", {"button"});
      return;
    }
    if (is_heading(name)) {
      long long at = kNone;
      for (const char* h : {"h1", "h2", "h3", "h4", "h5", "h6"}) at = std::max(at, nearest(h));
      if (at != kNone && at > top(boundaries_)) pop_to(at);
      return;
    }
    if (name == "li") {
      close_in_scope("li", {"ol", "ul"});
      return;
    }
    if (one_of(name,
               {"tr", "td", "th", "tbody", "thead", "tfoot", "caption", "colgroup", "table"})) {
      const long long at = nearest(name);
      const long long wall = std::max(nearest("table"), nearest("template"));
      if (at != kNone && (at >= wall)) pop_to(at);
      return;
    }
    if (is_special(Open{name, Space::html})) {
      close_in_scope(name, {});
      return;
    }
    close_formatting(name);
  }

 private:
  static constexpr long long kNone = -1;

  struct Entry : Open {
    bool special = false, boundary = false, item_stop = false, live = true;
  };

  static bool is_html(const Open& e) { return e.space == Space::html; }

  static std::string key(std::string_view name, Space space) {
    std::string k(1, static_cast<char>('0' + static_cast<int>(space)));
    k += name;
    return k;
  }

  static long long top(const std::vector<long long>& positions) {
    return positions.empty() ? kNone : positions.back();
  }

  long long nearest(std::string_view name, Space space = Space::html) const {
    auto it = positions_.find(key(name, space));
    return it == positions_.end() ? kNone : top(it->second);
  }

  bool top_is(std::string_view name) const {
    return !stack_.empty() && is_html(stack_.back()) && stack_.back().name == name;
  }

  void push(const std::string& name, Space space) {
    Entry e;
    e.name = name;
    e.space = space;
    e.special = is_special(e);
    e.boundary = is_scope_boundary(e);
    // A li, dd or dt start tag looks past address, div and p only.
    e.item_stop = e.special && !(is_html(e) && one_of(name, {"address", "div", "p"}));
    const auto at = static_cast<long long>(stack_.size());
    positions_[key(name, space)].push_back(at);
    if (e.special) specials_.push_back(at);
    if (e.boundary) boundaries_.push_back(at);
    if (e.item_stop) item_stops_.push_back(at);
    if (is_html(e)) html_.push_back(at);
    stack_.push_back(std::move(e));
    ++live_;
    deepest_ = std::max(deepest_, live_);
  }

  void pop() {
    const Entry& e = stack_.back();
    const auto at = static_cast<long long>(stack_.size() - 1);
    if (e.live) {
      positions_[key(e.name, e.space)].pop_back();
      --live_;
    }
    for (std::vector<long long>* list : {&specials_, &boundaries_, &item_stops_, &html_}) {
      if (top(*list) == at) list->pop_back();
    }
    stack_.pop_back();
  }

  // Pops the element at `at` and every element above it.
  void pop_to(long long at) {
    while (static_cast<long long>(stack_.size()) > at) pop();
  }

  // A form end tag takes the form off the stack and leaves what was opened inside it.
  void remove_form(long long at) {
    Entry& e = stack_[static_cast<std::size_t>(at)];
    e.live = false;
    positions_[key(e.name, e.space)].pop_back();
    --live_;
  }

  // Closes the nearest open `name` unless a scope boundary (or one of `extra`) lies between;
  // returns whether it did.
  bool close_in_scope(std::string_view name, std::initializer_list<std::string_view> extra) {
    const long long at = nearest(name);
    if (at == kNone) return false;
    long long wall = top(boundaries_);
    for (std::string_view other : extra) wall = std::max(wall, nearest(other));
    if (wall > at) return false;
    pop_to(at);
    return true;
  }

  // Closes the nearest open one of `names` unless a special element other than address, div
  // and p lies between (the rule of a li, dd or dt start tag).
  void close_item(std::initializer_list<std::string_view> names) {
    long long at = kNone;
    for (std::string_view n : names) at = std::max(at, nearest(n));
    if (at != kNone && at >= top(item_stops_)) pop_to(at);
  }

  // Closes the nearest open `name` when no special element lies between.
  void close_formatting(std::string_view name) {
    const long long at = nearest(name);
    if (at != kNone && at >= top(specials_)) pop_to(at);
  }

  // A table part's start tag: closes what lies above its context (the table for a section,
  // caption or colgroup; the section or table for a row; the row, section or table for a cell);
  // returns false when no table is open (the parser ignores the tag).
  bool enter_table_context(std::string_view name) {
    long long at = std::max(nearest("table"), nearest("template"));
    if (name == "tr" || name == "td" || name == "th") {
      for (const char* section : {"tbody", "thead", "tfoot"}) at = std::max(at, nearest(section));
    }
    if (name == "td" || name == "th") at = std::max(at, nearest("tr"));
    if (at == kNone) return false;
    const std::string context = stack_[static_cast<std::size_t>(at)].name;
    pop_to(at + 1);
    // The parser adds the section and the row that a row or a cell leaves out.
    if ((name == "tr" || name == "td" || name == "th") && context == "table") {
      push("tbody", Space::html);
    }
    if ((name == "td" || name == "th") && context != "tr") push("tr", Space::html);
    return true;
  }

  std::size_t limit_;
  std::size_t deepest_ = 0;
  std::size_t live_ = 0;  // open elements, a form taken off the stack not counted
  std::vector<Entry> stack_;
  std::unordered_map<std::string, std::vector<long long>> positions_;  // of the live elements
  std::vector<long long> specials_, boundaries_, item_stops_, html_;
};

// The index just past the end of a tag whose name ended at `at`: attributes are skipped with
// their quoted values. Sets `self_closing` for a tag that ends in "/>".
std::size_t tag_end(std::string_view s, std::size_t at, bool& self_closing) {
  self_closing = false;
  std::size_t i = at;
  while (i < s.size()) {
    char c = s[i];
    if (is_html_space(c)) {
      ++i;
    } else if (c == '>') {
      return i + 1;
    } else if (c == '/') {
      ++i;
      if (i < s.size() && s[i] == '>') {
        self_closing = true;
        return i + 1;
      }
    } else {
      // An attribute name, then perhaps "=" and a value.
      ++i;
      while (i < s.size() && !is_html_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
      std::size_t j = i;
      while (j < s.size() && is_html_space(s[j])) ++j;
      if (j < s.size() && s[j] == '=') {
        ++j;
        while (j < s.size() && is_html_space(s[j])) ++j;
        if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
          std::size_t close = s.find(s[j], j + 1);
          if (close == npos) return s.size();
          i = close + 1;
        } else {
          while (j < s.size() && !is_html_space(s[j]) && s[j] != '>') ++j;
          i = j;
        }
      }
    }
  }
  return s.size();
}

std::string tag_name(std::string_view s, std::size_t& i) {
  std::string name;
  while (i < s.size() && !is_html_space(s[i]) && s[i] != '/' && s[i] != '>')
    name += ascii_lower(s[i++]);
  return name;
}

// The index after the end tag of the raw-text element `name` whose content starts at `at`.
std::size_t raw_text_end(std::string_view s, std::size_t at, std::string_view name) {
  for (std::size_t i = s.find("</", at); i != npos; i = s.find("</", i + 2)) {
    std::size_t j = i + 2;
    std::size_t k = 0;
    while (k < name.size() && j < s.size() && ascii_lower(s[j]) == name[k]) ++j, ++k;
    if (k == name.size() && (j == s.size() || is_html_space(s[j]) || s[j] == '/' || s[j] == '>')) {
      bool ignored;
      return tag_end(s, j, ignored);
    }
  }
  return s.size();
}

// The index after a comment whose "<!--" is at `at`: the earliest end the tokenizer knows.
std::size_t comment_end(std::string_view s, std::size_t at) {
  std::size_t body = at + 4;
  if (s.substr(body, 1) == ">") return body + 1;
  if (s.substr(body, 2) == "->") return body + 2;
  std::size_t a = s.find("-->", body);
  std::size_t b = s.find("--!>", body);
  if (a == npos && b == npos) return s.size();
  if (b == npos || (a != npos && a < b)) return a + 3;
  return b + 4;
}

}  // namespace

std::size_t estimate_nesting(std::string_view s, std::size_t limit) {
  Model model(limit);
  std::size_t i = 0;
  while (i < s.size() && !model.over()) {
    std::size_t lt = s.find('<', i);
    if (lt == npos) break;
    i = lt + 1;
    if (i >= s.size()) break;
    char c = s[i];
    if (c == '!') {
      if (s.substr(i, 3) == "!--") {
        i = comment_end(s, lt);
      } else if (model.in_foreign() && s.substr(i, 8) == "![CDATA[") {
        std::size_t end = s.find("]]>", i + 8);
        i = end == npos ? s.size() : end + 3;
      } else {
        std::size_t end = s.find('>', i);
        i = end == npos ? s.size() : end + 1;
      }
    } else if (c == '?') {
      std::size_t end = s.find('>', i);
      i = end == npos ? s.size() : end + 1;
    } else if (c == '/') {
      ++i;
      if (i < s.size() && is_ascii_alpha(s[i])) {
        std::string name = tag_name(s, i);
        bool ignored;
        i = tag_end(s, i, ignored);
        model.end(name);
      } else if (i < s.size() && s[i] != '>') {
        std::size_t end = s.find('>', i);  // a bogus comment
        i = end == npos ? s.size() : end + 1;
      }
    } else if (is_ascii_alpha(c)) {
      std::string name = tag_name(s, i);
      bool self_closing = false;
      i = tag_end(s, i, self_closing);
      if (name == "plaintext" && !model.in_foreign()) {
        model.start(name, false);
        break;
      }
      if (model.start(name, self_closing)) i = raw_text_end(s, i, name);
    }
  }
  return model.deepest();
}

}  // namespace ferry::html::detail
