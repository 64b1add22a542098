// The media stage's pure core: the scan of a body into its turns and the replacements, checked
// against the plain methods. The input is a body; its tail also gives needles and replacers.
//   - apply_replacements must equal one replace_all per replacement, for the stage's own turns
//     (made-up replacers) and for needles and replacers cut from the input;
//   - the addresses read off whole matches must equal RE2's own captures.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "community/markup.hpp"
#include "pipeline/media_plan.hpp"
#include "pipeline/media_scan.hpp"
#include "pipeline/replacements.hpp"
#include "platform/http/charset.hpp"

namespace {

using ferry::pipeline::Replacement;

std::vector<std::string> re2_captures(const RE2& re, std::string_view text) {
  std::vector<std::string> out;
  re2::StringPiece input(text.data(), text.size()), groups[2];
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    out.emplace_back(groups[1].data(), groups[1].size());
    pos = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
  }
  return out;
}

const RE2& pattern(int which) {
  static const auto make = [](const char* p) {
    RE2::Options o;
    o.set_case_sensitive(false);
    o.set_log_errors(false);
    return std::make_unique<RE2>(p, o);
  };
  static const std::unique_ptr<RE2> patterns[] = {
      make(R"(<img[^>]*src=[\"']?([^>\"']+)[\"']?[^>]*>)"),
      make(R"(<source[^>]*src=[\"']?([^>\"']+)[\"']?[^>]*>)"),
      make(R"(<a[^>]*image_url=[\"']?([^>\"']+)[\"']?[^>]*>)")};
  return *patterns[which];
}

void check(bool ok) {
  if (!ok) std::abort();
}

void check_replacements(std::string_view text, const std::vector<Replacement>& replacements) {
  check(ferry::pipeline::apply_replacements(text, replacements) ==
        ferry::pipeline::replace_sequentially(text, replacements));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string body = ferry::http::decode_to_utf8(raw, "");

  // The stage's turns on the body.
  const auto markup = ferry::community::body_markup();
  ferry::pipeline::MediaPlan plan = ferry::pipeline::plan_media(body, markup);
  std::vector<Replacement> turns;
  std::size_t n = 0;
  for (const auto& v : plan.videos) {
    for (const auto& s : v.sources) {
      turns.push_back(
          {v.block, "[##_Image|v" + std::to_string(++n) + "|" +
                        ferry::pipeline::gif_preview_name(ferry::pipeline::local_name(s)) +
                        "_##]"});
    }
  }
  for (const auto& i : plan.images) {
    for (const auto& s : i.sources) {
      turns.push_back({i.tag, "[##_Image|i" + std::to_string(++n) + "|" +
                                  ferry::pipeline::local_name(s) + "_##]"});
    }
  }
  check_replacements(body, turns);

  // Needles and replacers cut from the input: "\x01" separates the body from pairs "needle\x02
  // replacer" separated by "\x01".
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t at; (at = raw.find('\x01', start)) != std::string::npos; start = at + 1) {
    fields.push_back(raw.substr(start, at - start));
  }
  fields.push_back(raw.substr(start));
  if (fields.size() > 1) {
    std::vector<Replacement> cut;
    for (std::size_t f = 1; f < fields.size() && cut.size() < 64; ++f) {
      std::size_t sep = fields[f].find('\x02');
      std::string_view field(fields[f]);
      if (sep == std::string::npos) {
        cut.push_back({field, "[r]"});
      } else {
        cut.push_back({field.substr(0, sep), std::string(field.substr(sep + 1))});
      }
    }
    check_replacements(fields[0], cut);
  }

  // Addresses against RE2's captures, on the body and on each turn's markup.
  check(ferry::pipeline::image_sources(body) == re2_captures(pattern(0), body));
  check(ferry::pipeline::video_sources(body) == re2_captures(pattern(1), body));
  auto previews = re2_captures(pattern(2), body);
  auto preview = ferry::pipeline::preview_address(body, *markup);
  check(previews.empty() ? !preview : preview && *preview == previews.front());
  return 0;
}
