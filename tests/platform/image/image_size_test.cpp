// The size of an image file read from its header (image::size_of): each format and variant an
// article body may hold, and files that are not images, are cut short, or declare a hostile size.
// The images are the small files in tests/fixtures/images/ (made by its make-images script with
// ImageMagick, cwebp, gif2webp and exiftool), copied into a temporary folder, some with a few of
// their header's bytes changed here.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/image/size.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"

namespace ferry::image {
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << " by " << size.height; }
}  // namespace ferry::image

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using image::Size;
using image::size_of;

// `content` with `bytes` written over it from `offset`.
std::string overwritten(std::string content, std::size_t offset, const std::string& bytes) {
  content.replace(offset, bytes.size(), bytes);
  return content;
}

std::string big_endian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

std::string little_endian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// The PNG fixture with its header chunk (IHDR, at 8) declaring `width` by `height`, and the
// chunk's checksum made again to match.
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
  std::string png =
      overwritten(fixture_image("37x21.png"), 16, big_endian(width, 4) + big_endian(height, 4));
  const auto* type_and_data = reinterpret_cast<const Bytef*>(png.data() + 12);
  const auto crc = static_cast<std::uint32_t>(crc32(0, type_and_data, 17));
  return overwritten(png, 29, big_endian(crc, 4));
}

// The baseline JPEG fixture with its frame header (SOF0) declaring `width` by `height`.
std::string jpeg_declaring(std::uint32_t width, std::uint32_t height) {
  std::string jpeg = fixture_image("37x21-baseline.jpg");
  const std::size_t frame = jpeg.find("\xff\xc0");
  return overwritten(jpeg, frame + 5, big_endian(height, 2) + big_endian(width, 2));
}

// The 89a GIF fixture with its logical screen (at 6) declaring `width` by `height`.
std::string gif_declaring(std::uint32_t width, std::uint32_t height) {
  return overwritten(fixture_image("37x21-89a.gif"), 6,
                     little_endian(width, 2) + little_endian(height, 2));
}

// The lossy WebP fixture with its VP8 key frame (after the start code 9d 01 2a, at 23) declaring
// `width` by `height` (14 bits each).
std::string webp_declaring(std::uint32_t width, std::uint32_t height) {
  return overwritten(fixture_image("37x21-lossy.webp"), 26,
                     little_endian(width, 2) + little_endian(height, 2));
}

// A PNG cut 20 bytes into its first pixel data chunk (IDAT): libpng tells the size once it meets
// that chunk, having read the header and any chunks before it.
std::string cut_inside_pixel_data(const std::string& png) {
  return png.substr(0, png.find("IDAT") + 24);
}

struct Case {
  std::string what;
  std::string name;  // the file's name in the temporary folder
  std::string content;
  std::optional<Size> expected;
};

std::vector<Case> image_cases() {
  const Size size{37, 21};
  return {
      {"PNG", "a.png", fixture_image("37x21.png"), size},
      {"baseline JPEG", "a.jpg", fixture_image("37x21-baseline.jpg"), size},
      {"progressive JPEG", "a.jpg", fixture_image("37x21-progressive.jpg"), size},
      // The frame header lies past the first 4 KiB; the orientation tag (rotate 90 degrees) is
      // not applied: the size is that of the stored image.
      {"JPEG with an EXIF segment and thumbnail", "a.jpg", fixture_image("37x21-exif.jpg"), size},
      {"GIF 87a", "a.gif", fixture_image("37x21-87a.gif"), size},
      {"GIF 89a", "a.gif", fixture_image("37x21-89a.gif"), size},
      {"animated GIF", "a.gif", fixture_image("37x21-animated.gif"), size},
      {"lossy WebP (VP8)", "a.webp", fixture_image("37x21-lossy.webp"), size},
      {"lossless WebP (VP8L)", "a.webp", fixture_image("37x21-lossless.webp"), size},
      {"extended WebP (VP8X) with alpha", "a.webp", fixture_image("37x21-extended.webp"), size},
      {"animated WebP", "a.webp", fixture_image("37x21-animated.webp"), size},
      {"a WebP named .png: the content tells", "a.png", fixture_image("37x21-lossless.webp"), size},
      {"a PNG without a name's extension", "image", fixture_image("37x21.png"), size},
      // The header is all it takes: the pixel data may be cut short.
      {"PNG cut inside its pixel data", "a.png", cut_inside_pixel_data(fixture_image("37x21.png")),
       size},
      {"JPEG cut inside its scan", "a.jpg", fixture_image("37x21-baseline.jpg").substr(0, 300),
       size},
      {"GIF cut inside its first frame", "a.gif", fixture_image("37x21-animated.gif").substr(0, 40),
       size},
      {"WebP cut inside its frame", "a.webp", fixture_image("37x21-lossy.webp").substr(0, 60),
       size},
      // Closing the loader, the WebP loader fails to build the animation and GLib logs a
      // warning and two criticals (silenced).
      {"animated WebP cut inside its frames", "a.webp",
       fixture_image("37x21-animated.webp").substr(0, 120), size},
      // Declared sizes are taken as they are: the loader is stopped before it allocates pixels.
      {"PNG declaring 100000 by 30000", "a.png", png_declaring(100000, 30000), Size{100000, 30000}},
      {"JPEG declaring 65500 by 65000", "a.jpg", jpeg_declaring(65500, 65000), Size{65500, 65000}},
      {"GIF declaring 65535 by 40000", "a.gif", gif_declaring(65535, 40000), Size{65535, 40000}},
      {"WebP declaring 16383 by 9000", "a.webp", webp_declaring(16383, 9000), Size{16383, 9000}},
  };
}

// Files whose size is not known: no image, a damaged or cut-off header, a size out of range.
std::vector<Case> unknown_cases() {
  return {
      {"text named .png", "a.png", "hello, this is not an image\n", std::nullopt},
      {"empty file", "a.png", "", std::nullopt},
      {"PNG cut inside its header chunk", "a.png", fixture_image("37x21.png").substr(0, 20),
       std::nullopt},
      {"JPEG cut before its frame header", "a.jpg", fixture_image("37x21-exif.jpg").substr(0, 5000),
       std::nullopt},
      {"GIF cut inside its logical screen", "a.gif", fixture_image("37x21-89a.gif").substr(0, 8),
       std::nullopt},
      {"WebP cut inside its header", "a.webp", fixture_image("37x21-lossy.webp").substr(0, 20),
       std::nullopt},
      {"PNG declaring 2147483647 by 2147483647", "a.png", png_declaring(0x7fffffff, 0x7fffffff),
       std::nullopt},
      {"PNG declaring 0 by 0", "a.png", png_declaring(0, 0), std::nullopt},
      {"JPEG declaring 0 by 0", "a.jpg", jpeg_declaring(0, 0), std::nullopt},
      {"GIF declaring 0 by 0", "a.gif", gif_declaring(0, 0), std::nullopt},
      {"WebP declaring 0 by 0", "a.webp", webp_declaring(0, 0), std::nullopt},
      {"PNG signature then garbage", "a.png",
       fixture_image("37x21.png").substr(0, 8) + std::string(64, 'x'), std::nullopt},
      // gdk-pixbuf reads XPM, but no article body holds one: only the four formats are read.
      {"XPM image", "a.xpm",
       "/* XPM */\nstatic char *a[] = {\"3 2 1 1\", \". c #ff0000\", \"...\", \"...\"};\n",
       std::nullopt},
  };
}

TEST(ImageSize, EachFormatAndVariantIsReadFromItsHeader) {
  TempDir dir;
  for (const Case& c : image_cases()) {
    const fs::path path = dir.write(c.name, c.content);
    EXPECT_EQ(size_of(path), c.expected) << c.what;
    fs::remove(path);
  }
}

TEST(ImageSize, WhatIsNoImageOrHasNoReadableHeaderHasNoSize) {
  TempDir dir;
  for (const Case& c : unknown_cases()) {
    const fs::path path = dir.write(c.name, c.content);
    EXPECT_EQ(size_of(path), c.expected) << c.what;
    fs::remove(path);
  }
  EXPECT_EQ(size_of(dir / "missing.png"), std::nullopt) << "missing file";
  fs::create_directory(dir / "folder.png");
  EXPECT_EQ(size_of(dir / "folder.png"), std::nullopt) << "a folder";
  // A FIFO is not opened for reading (which would wait for a writer).
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  EXPECT_EQ(size_of(dir / "fifo.png"), std::nullopt) << "a FIFO";
}

// Standard error (the descriptor) goes to a file while it lives.
class StderrToFile {
 public:
  explicit StderrToFile(const fs::path& file) : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

 private:
  int saved_;
};

TEST(ImageSize, PrintsNothingOnStandardError) {
  TempDir dir;
  std::vector<std::optional<Size>> results;
  {
    StderrToFile to(dir / "stderr");
    for (const std::vector<Case>& cases : {unknown_cases(), image_cases()}) {
      for (const Case& c : cases) results.push_back(size_of(dir.write(c.name, c.content)));
    }
  }
  EXPECT_EQ(read_file(dir / "stderr"), "");
  EXPECT_EQ(results.size(), unknown_cases().size() + image_cases().size());
}

// GLib's debugging variable, which would make the library's warnings and criticals end the
// process, is not obeyed: the same test in a process of its own with it set.
TEST(ImageSize, GLibDebuggingSettingsMakeNoMessageFatal) {
  if (std::getenv("G_DEBUG") != nullptr) GTEST_SKIP() << "run with G_DEBUG set, by itself";
  ProcessOptions options;
  options.env["G_DEBUG"] = "fatal-warnings,fatal-criticals";
  const ProcessResult run = run_command({fs::read_symlink("/proc/self/exe").string(),
                                         "--gtest_filter=ImageSize.PrintsNothingOnStandardError"},
                                        options);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, ::testing::HasSubstr("[  PASSED  ] 1 test."));
}

// What this process has read from files so far (rchar in /proc/self/io), or nothing.
std::optional<long long> bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

TEST(ImageSize, ReadsTheHeaderNotTheWholeFile) {
  if (!bytes_read()) GTEST_SKIP() << "/proc/self/io cannot be read here";
  TempDir dir;
  const std::uintmax_t length = std::uintmax_t{64} << 20;  // sparse: no room taken on disk
  // The first use reads the loaders' list and the MIME database.
  EXPECT_EQ(size_of(dir.write("warm.png", fixture_image("37x21.png"))), (Size{37, 21}));

  for (const char* name : {"37x21.png", "37x21-progressive.jpg", "37x21-exif.jpg",
                           "37x21-animated.gif", "37x21-extended.webp"}) {
    const fs::path path = dir.write(name, fixture_image(name));
    fs::resize_file(path, length);
    const long long before = *bytes_read();
    EXPECT_EQ(size_of(path), (Size{37, 21})) << name;
    EXPECT_LE(*bytes_read() - before, 64 << 10) << name;
  }
  // A JPEG whose frame header never comes: given up on long before the end.
  const fs::path endless =
      dir.write("endless.jpg", fixture_image("37x21-baseline.jpg").substr(0, 20));
  fs::resize_file(endless, length);
  const long long before = *bytes_read();
  EXPECT_EQ(size_of(endless), std::nullopt);
  EXPECT_LE(*bytes_read() - before, 17 << 20);
}

}  // namespace
}  // namespace ferry::testing
