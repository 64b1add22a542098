/*
 * Reads the WordPress REST replies the site gives (the API index, users/me, media, posts,
 * categories, error bodies) into plain structs, and turns any reply body into one short line of
 * what the site said. The strict readers throw Error(Kind::reply) naming the field that is missing
 * or of the wrong kind. The probe readers, read_index and read_error, give nothing instead of
 * failing, since they only tell whether a body is of their kind. The list readers prefix a failing
 * entry's message with its number. decode_name decodes character references in names the site
 * returns.
 */
#include "wordpress/replies.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/http/charset.hpp"
#include "platform/json/json.hpp"
#include "platform/text/one_line.hpp"
#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace ferry::wordpress {
namespace {

using nlohmann::json;

// The longest line site_said gives, after clipping.
constexpr std::size_t kMaxSaid = 300;

[[noreturn]] void bad(const std::string& problem) { throw Error(Kind::reply, problem); }

// `body` as JSON; a discarded value when it is not JSON, a failure when it nests too deep.
json parse(std::string_view body) { return ferry::json::read(body, "the reply"); }

// Discarded is checked first, so a non-JSON body and a JSON non-object get different messages.
const json& object_reply(const json& document) {
  if (document.is_discarded()) bad("the reply is not JSON");
  if (!document.is_object()) bad("the reply is not a JSON object");
  return document;
}

const json* member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A positive integer that fits a long; nothing otherwise.
std::optional<long> positive(const json* value) {
  // Only JSON integers count: a string "5", a float 5.0, a boolean or null give nothing. The
  // unsigned branch handles non-negative values the library stores as unsigned, the signed branch
  // the rest. 0, negatives and values above the largest long give nothing.
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n == 0 || n > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) {
      return std::nullopt;
    }
    return static_cast<long>(n);
  }
  if (value->is_number_integer()) {
    auto n = value->get<std::int64_t>();
    if (n <= 0 || n > std::numeric_limits<long>::max()) return std::nullopt;
    return static_cast<long>(n);
  }
  return std::nullopt;
}

long id_of(const json& object) {
  std::optional<long> id = positive(member(object, "id"));
  if (!id) bad("the reply has no numeric \"id\"");
  return *id;
}

// A string gives its text, and a missing or null value gives "" unless it is required. Any other
// kind fails even when optional: "slug": null gives "", while "slug": 5 fails.
std::string text_of(const json& object, const char* key, bool required) {
  const json* value = member(object, key);
  if (value != nullptr && value->is_string()) return value->get<std::string>();
  if (required || (value != nullptr && !value->is_null())) {
    bad(std::string("the reply has no text \"") + key + "\"");
  }
  return {};
}

Post post_of(const json& object) {
  Post post;
  post.id = id_of(object);
  // A post needs an id, a link and a status; its slug and date_gmt may be absent or null.
  post.link = text_of(object, "link", true);
  post.status = text_of(object, "status", true);
  post.slug = text_of(object, "slug", false);
  post.date_gmt = text_of(object, "date_gmt", false);
  return post;
}

Category category_of(const json& object) {
  Category category;
  category.id = id_of(object);
  category.name = text_of(object, "name", true);
  return category;
}

const json& list_reply(const json& document) {
  if (document.is_discarded()) bad("the reply is not JSON");
  if (!document.is_array()) bad("the reply is not a JSON list");
  return document;
}

template <typename Item, typename Read>
std::vector<Item> read_list(std::string_view body, Read read) {
  const json document = parse(body);
  std::vector<Item> items;
  std::size_t n = 0;
  // Entries are counted from 1, and a single bad entry fails the whole list.
  for (const json& entry : list_reply(document)) {
    ++n;
    if (!entry.is_object()) bad("entry " + std::to_string(n) + " of the reply is not an object");
    try {
      items.push_back(read(entry));
    } catch (const Error& e) {
      // "the reply has no …" → "entry N of the reply has no …"
      const std::string problem = e.what();
      // The entry's message is cut to start at "the reply" and prefixed with its number: "the
      // reply has no numeric \"id\"" in entry 3 becomes "entry 3 of the reply has no numeric
      // \"id\"". A message without "the reply" is kept whole.
      const std::size_t at = problem.find("the reply");
      bad("entry " + std::to_string(n) + " of " +
          (at == std::string::npos ? problem : problem.substr(at)));
    }
  }
  return items;
}

// The text of the first <title> element of an HTML page; nothing when it has none.
std::optional<std::string> html_title(std::string_view page) {
  // Tags are searched in an ASCII-lowered copy so that <TITLE> matches. Lowering ASCII letters
  // changes no byte's position, so the offsets found also index the original page, whose text is
  // what is returned.
  const std::string lower = text::ascii_lower(page);
  std::size_t open = lower.find("<title");
  if (open == std::string::npos) return std::nullopt;
  std::size_t start = lower.find('>', open);
  if (start == std::string::npos) return std::nullopt;
  // Advancing start past '>' puts the title's text right after the opening tag.
  std::size_t end = lower.find("</title", ++start);
  if (end == std::string::npos) return std::nullopt;
  std::string title;
  bool blank = false;
  // Runs of HTML space collapse to one space, and leading and trailing space is dropped: "  Not \n
  // Found  " gives "Not Found". References inside the title are not decoded.
  for (char c : page.substr(start, end - start)) {
    if (text::is_html_space(c)) {
      blank = !title.empty();
      continue;
    }
    if (blank) title += ' ';
    blank = false;
    title += c;
  }
  return title;
}

// The code point of a numeric reference's digits ("39", "x27"); nothing when it names none.
std::optional<std::uint32_t> code_point(std::string_view digits) {
  // "x27" is read as hexadecimal 0x27 = 39, and "39" as decimal 39. At most 8 digits keeps the
  // value within 32 bits. Zero, values above 0x10FFFF and surrogates (0xD800 to 0xDFFF) name no
  // character.
  bool hex = !digits.empty() && (digits[0] == 'x' || digits[0] == 'X');
  if (hex) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t c = 0;
  for (char d : digits) {
    int value = hex ? text::hex_digit_value(d) : (text::is_ascii_digit(d) ? d - '0' : -1);
    if (value < 0) return std::nullopt;
    c = c * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
  }
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return c;
}

// `body` as a JSON object; nothing when it is not one (a reader that only tells whether a reply
// is of its kind).
std::optional<json> parsed_object(std::string_view body) {
  // Failures of the parse (too deep a nesting) are swallowed too, since a probe only answers
  // whether the body is an object.
  try {
    json document = parse(body);
    if (document.is_object()) return document;
  } catch (const Error&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<Index> read_index(std::string_view body) {
  std::optional<json> parsed = parsed_object(body);
  if (!parsed) return std::nullopt;
  const json& document = *parsed;
  const json* namespaces = member(document, "namespaces");
  const json* routes = member(document, "routes");
  // A body counts as the API index only with a "namespaces" list and a "routes" object; the name
  // and the other flags are optional.
  if (namespaces == nullptr || !namespaces->is_array() || routes == nullptr ||
      !routes->is_object()) {
    return std::nullopt;
  }
  Index index;
  if (const json* name = member(document, "name"); name != nullptr && name->is_string()) {
    index.name = name->get<std::string>();
  }
  for (const json& space : *namespaces) {
    if (space.is_string() && space.get<std::string>() == "wp/v2") index.has_wp_v2 = true;
  }
  const json* authentication = member(document, "authentication");
  // Application passwords count as offered when the "authentication" object has that key, whatever
  // its value.
  index.application_passwords = authentication != nullptr && authentication->is_object() &&
                                authentication->contains("application-passwords");
  return index;
}

User read_user(std::string_view body) {
  const json document = parse(body);
  const json& reply = object_reply(document);
  User user;
  user.id = id_of(reply);
  // Only the id is required of a user; username and name may be absent.
  user.username = text_of(reply, "username", false);
  user.name = text_of(reply, "name", false);
  return user;
}

Medium read_medium(std::string_view body) {
  const json document = parse(body);
  const json& reply = object_reply(document);
  Medium medium;
  medium.id = id_of(reply);
  medium.source_url = text_of(reply, "source_url", true);
  if (!text::starts_with_ignoring_ascii_case(medium.source_url, "https://") &&
      !text::starts_with_ignoring_ascii_case(medium.source_url, "http://")) {
    bad("the reply's \"source_url\" is not an http or https address");
  }
  // WordPress gives an image's size here; for other files the details hold other things, or
  // are an empty list. Only a size of two positive whole numbers is taken.
  if (const json* details = member(reply, "media_details");
      details != nullptr && details->is_object()) {
    std::optional<long> width = positive(member(*details, "width"));
    std::optional<long> height = positive(member(*details, "height"));
    if (width && height) {
      medium.width = *width;
      medium.height = *height;
    }
  }
  return medium;
}

Post read_post(std::string_view body) {
  const json document = parse(body);
  return post_of(object_reply(document));
}

std::vector<Post> read_posts(std::string_view body) { return read_list<Post>(body, post_of); }

Category read_category(std::string_view body) {
  const json document = parse(body);
  return category_of(object_reply(document));
}

std::vector<Category> read_categories(std::string_view body) {
  return read_list<Category>(body, category_of);
}

std::optional<ErrorReply> read_error(std::string_view body) {
  std::optional<json> parsed = parsed_object(body);
  if (!parsed) return std::nullopt;
  const json& document = *parsed;
  const json* code = member(document, "code");
  // An error reply is recognized by a string "code"; its message and data.term_id are optional.
  if (code == nullptr || !code->is_string()) return std::nullopt;
  ErrorReply reply;
  reply.code = code->get<std::string>();
  if (const json* message = member(document, "message");
      message != nullptr && message->is_string()) {
    reply.message = message->get<std::string>();
  }
  if (const json* data = member(document, "data"); data != nullptr && data->is_object()) {
    reply.term_id = positive(member(*data, "term_id"));
  }
  return reply;
}

std::string site_said(std::string_view body) {
  // The body is decoded as UTF-8 before any reading, so the JSON, the title and the plain text are
  // all read from the same text.
  const std::string text = http::decode_to_utf8(body, "UTF-8");
  std::string said;
  // An error reply comes first: {"code":"c","message":"m"} gives "c: m", and "c" alone when the
  // message is empty. Then an HTML page's title is taken, then the first line of the trimmed text.
  if (std::optional<ErrorReply> error = read_error(text)) {
    said = error->message.empty() ? error->code : error->code + ": " + error->message;
  } else if (std::optional<std::string> title = html_title(text)) {
    said = *title;
  } else {
    std::string_view rest = text::trim_unicode_space(text);
    said = std::string(rest.substr(0, rest.find('\n')));
  }
  // Whichever source gave it, the result is trimmed, made one line and clipped to kMaxSaid.
  return text::clipped(text::one_line(text::trim_unicode_space(said)), kMaxSaid);
}

// Decodes &amp;, &lt;, &gt;, &quot;, &apos; and numeric references; anything else is copied as it
// stands. "Tom &amp; Jerry&#39;s" gives "Tom & Jerry's", while "&nbsp;" and "&#0;" stay literal.
std::string decode_name(std::string_view name) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    std::size_t semi = name[i] == '&' ? name.find(';', i) : std::string_view::npos;
    // A reference may span at most ten bytes from '&' to ';' ("&amp;" spans 4); with a ';' further
    // away, the '&' is kept as text.
    if (semi != std::string_view::npos && semi - i <= 10) {
      std::string_view inside = name.substr(i + 1, semi - i - 1);
      bool done = false;
      if (!inside.empty() && inside[0] == '#') {
        if (std::optional<std::uint32_t> c = code_point(inside.substr(1))) {
          text::append_utf8(out, *c);
          done = true;
        }
      } else {
        for (const auto& [entity, c] : kNamed) {
          if (inside == entity) {
            out += c;
            done = true;
          }
        }
      }
      if (done) {
        i = semi + 1;
        continue;
      }
    }
    // A '&' that starts no known reference is copied alone and scanning resumes at the next byte,
    // so a reference later in the same span is still decoded: "&x &amp;" gives "&x &".
    out += name[i++];
  }
  return out;
}

}  // namespace ferry::wordpress
