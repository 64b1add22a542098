#include "settings/settings.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/sys/files.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/one_line.hpp"
#include "platform/text/text.hpp"
#include "settings/ini.hpp"

namespace ferry::settings {
namespace {

constexpr const char* kFilePath = "./info.conf";

// The value of `key` in `section`, references expanded; the section and the key must exist.
std::string lookup(const ini::Document& doc, std::string_view section, std::string_view key,
                   std::string_view file_name) {
  if (!ini::has_section(doc, section)) {
    throw SettingsError(std::string(file_name) + ": section [" + std::string(section) +
                        "] is missing");
  }
  std::optional<std::string> found = ini::value(doc, section, key, file_name);
  if (!found) {
    throw SettingsError(std::string(file_name) + ": key '" + std::string(key) +
                        "' is missing in section [" + std::string(section) + "]");
  }
  return *std::move(found);
}

// `value` quoted for a one-line message: control characters are written as escapes.
std::string quote_value(std::string_view value) { return text::quoted(value, '\'', "\\"); }

// Spaces and tabs, an optional sign, one or more decimal digits, spaces and tabs; not negative.
long long parse_delay(std::string_view value, std::string_view file_name) {
  const std::string_view text = text::trim_ascii_blanks(value);
  const text::WholeNumber number = text::read_bare_whole_number(text);
  const std::string prefix =
      std::string(file_name) + ": key 'delay' in section [tistory_api] must be ";
  if (number.fault == text::NumberFault::malformed) {
    throw SettingsError(prefix + "a whole number of seconds, but it is " + quote_value(value));
  }
  if (number.fault == text::NumberFault::out_of_range) {
    throw SettingsError(
        prefix + "a whole number of seconds that fits in a signed 64-bit integer, but it is " +
        quote_value(value));
  }
  if (number.value < 0) {
    throw SettingsError(prefix + "0 or more seconds, but it is " + quote_value(value));
  }
  return number.value;
}

// A value that goes into a request header: a control character in it (a line break from a
// continued value among them) could end the header line or start another one.
std::string header_value(std::string value, std::string_view key, std::string_view section,
                         std::string_view file_name) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      throw SettingsError(std::string(file_name) + ": key '" + std::string(key) + "' in section [" +
                          std::string(section) +
                          "] goes into a request header and must hold no control character "
                          "(nor a line break of a continued value), but it is " +
                          quote_value(value));
    }
  }
  return value;
}

// The bytes of the file at `path`; nothing when there is no such file; empty when it cannot be
// read.
std::optional<std::string> read_whole_file(const char* path) {
  sys::ReadAll read =
      sys::read_file(AT_FDCWD, path, {.links = sys::Links::follow, .regular_only = false});
  if (read.fault.step == sys::FileStep::open && read.fault.error == ENOENT) return std::nullopt;
  if (read.fault) return std::string();
  return std::move(read.bytes);
}

std::string working_directory() {
  std::error_code error;
  std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::string("(unknown)") : here.string();
}

}  // namespace

bool Needs::needs(std::string_view key) const {
  return every_key_ || std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

SettingsError value_error(std::string_view key, std::string_view section, std::string_view what,
                          std::string_view value) {
  return SettingsError(std::string(kFileName) + ": key '" + std::string(key) + "' in section [" +
                       std::string(section) + "] must be " + std::string(what) + ", but it is " +
                       quote_value(value));
}

Settings parse_settings(std::string_view text, std::string_view file_name, const Needs& needs) {
  const ini::Document doc = ini::read(text, file_name);
  auto get = [&](std::string_view section, std::string_view key) {
    return lookup(doc, section, key, file_name);
  };
  // A key the command does not use: empty when it, or its section, is absent.
  auto optional = [&](std::string_view section, std::string_view key) {
    if (needs.every_key()) return get(section, key);
    if (!ini::has_section(doc, section)) return std::string();
    return ini::value(doc, section, key, file_name).value_or(std::string());
  };
  auto needed = [&needs](std::string_view key) { return needs.needs(key); };
  auto read = [&](std::string_view section, std::string_view key) {
    return needed(key) ? get(section, key) : optional(section, key);
  };
  Settings s;
  s.tistory_id = optional("tistory", "tistory_id");
  s.tistory_passwd = optional("tistory", "tistory_passwd");
  s.blog_name = read("tistory", "blog_name");
  s.redirect_uri = optional("tistory", "redirect_uri");
  s.agent = header_value(read("common", "agent"), "agent", "common", file_name);
  s.chromedriver = optional("common", "chromedriver");
  s.client_id = optional("tistory_api", "client_id");
  s.Secret_Key = optional("tistory_api", "Secret_Key");
  s.code = optional("tistory_api", "code");
  s.access_token = optional("tistory_api", "access_token");
  // A command that makes no pauses reads an absent or empty delay as none; one given is
  // still checked.
  const std::string delay = read("tistory_api", "delay");
  s.delay = !needed("delay") && text::trim_ascii_blanks(delay).empty()
                ? 0
                : parse_delay(delay, file_name);
  s.visibility = read("tistory_api", "visibility");
  s.category = read("tistory_api", "category");
  if (s.category.empty()) s.category = "0";
  return s;
}

Settings load_settings(const Needs& needs) {
  // A file that cannot be read reads as one without sections.
  std::optional<std::string> text = read_whole_file(kFilePath);
  if (!text) {
    throw SettingsError(std::string(kFileName) +
                        ": there is no such file in the working directory " +
                        quote_value(working_directory()) + "; copy info.conf.example to " +
                        std::string(kFileName) + " there and fill in your values");
  }
  return parse_settings(*text, kFileName, needs);
}

}  // namespace ferry::settings
