#include "platform/image/size.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/sys/owned.hpp"

namespace ferry::image {
namespace {

// The loaders are fed this much at a time, and given up on once this much has gone in without a
// size: a JPEG's frame header follows its metadata segments (EXIF with a thumbnail, an ICC
// profile, XMP), which seldom reach a few hundred KiB; past the budget the size is not known.
constexpr std::size_t chunk_size = 4096;
constexpr std::size_t header_budget = std::size_t{16} << 20;

// The formats an article body's images come in, as MIME types. Which one a file holds is told by
// GIO's sniffing of its first bytes (never by its name), and only these formats' loaders ever
// see a byte of it.
constexpr std::array<const char*, 4> known_types = {"image/png", "image/jpeg", "image/gif",
                                                    "image/webp"};

// Set while this thread reads an image: what GLib logs meanwhile comes from the loaders.
thread_local bool reading_an_image = false;

class ReadingAnImage {
 public:
  ReadingAnImage() { reading_an_image = true; }
  ~ReadingAnImage() { reading_an_image = false; }
  ReadingAnImage(const ReadingAnImage&) = delete;
  ReadingAnImage& operator=(const ReadingAnImage&) = delete;
};

GLogWriterOutput write_log_record(GLogLevelFlags level, const GLogField* fields, gsize count,
                                  gpointer data) {
  if (reading_an_image) return G_LOG_WRITER_HANDLED;
  return g_log_writer_default(level, fields, count, data);
}

// GLib and the loaders report a damaged file with g_warning or g_critical (a cut-off animated
// WebP gets a warning and two criticals), which GLib prints on standard error. Every message, structured or not,
// reaches the one log writer, set once per process: this one drops what comes while an image is
// read and hands the rest (the keyring's) to GLib's default. G_DEBUG=fatal-warnings or
// fatal-criticals, meant for GLib programs, would make a dropped message end ferry: from the
// first image on, only g_error is fatal, for the whole process.
void quieten_library_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_writer_func(write_log_record, nullptr, nullptr);
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK));
  });
}

struct LoaderRelease {
  void operator()(GdkPixbufLoader* loader) const {
    // Closing ends the loader's data stream (a loader dropped unclosed warns); for a loader that
    // failed or was fed only a header it just reports an error, which nobody asks for.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
};
using Loader = std::unique_ptr<GdkPixbufLoader, LoaderRelease>;

struct GFreeRelease {
  void operator()(gchar* text) const { g_free(text); }
};

// Reads into `buffer` until it is full or the file ends; the count read, or -1 on an error.
ssize_t read_chunk(int fd, std::array<guchar, chunk_size>& buffer) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

const char* known_type_of(const guchar* data, std::size_t size) {
  gboolean uncertain = FALSE;
  const std::unique_ptr<gchar, GFreeRelease> guessed(
      g_content_type_guess(nullptr, data, size, &uncertain));
  for (const char* type : known_types) {
    if (guessed && g_content_type_is_mime_type(guessed.get(), type)) return type;
  }
  return nullptr;
}

// "size-prepared": the loader has read the size from the header and asks what size to decode at.
// 0 by 0 tells it to stop before it allocates the pixels (gdk_pixbuf_get_file_info does the
// same); a loader may announce a size of 0, which is no size.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer found) {
  if (width > 0 && height > 0) *static_cast<std::optional<Size>*>(found) = Size{width, height};
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

std::optional<Size> size_of(const std::filesystem::path& path) {
  quieten_library_log();
  const ReadingAnImage reading;  // outlives the loader, which may log as it closes
  // Not blocking on a FIFO or a device: only a regular file is read.
  const sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  std::array<guchar, chunk_size> buffer{};
  ssize_t got = read_chunk(fd.get(), buffer);
  if (got <= 0) return std::nullopt;
  const char* type = known_type_of(buffer.data(), static_cast<std::size_t>(got));
  if (type == nullptr) return std::nullopt;
  const Loader loader(gdk_pixbuf_loader_new_with_mime_type(type, nullptr));
  if (!loader) return std::nullopt;  // no loader for the format installed

  std::optional<Size> found;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &found);
  std::size_t fed = 0;
  while (got > 0) {
    fed += static_cast<std::size_t>(got);
    if (!gdk_pixbuf_loader_write(loader.get(), buffer.data(), static_cast<gsize>(got), nullptr))
      break;  // not an image of its type after all, or damaged, or told to stop at the size
    if (found || fed >= header_budget) break;
    got = read_chunk(fd.get(), buffer);
  }
  return found;
}

}  // namespace ferry::image
