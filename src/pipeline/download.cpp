#include "pipeline/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>

#include "platform/error.hpp"
#include "platform/http/http.hpp"
#include "platform/sys/owned.hpp"
#include "platform/text/text.hpp"

namespace ferry::pipeline {
namespace {

namespace fs = std::filesystem;

std::string error_text(int error) { return std::strerror(error); }

// A temporary file beside the file it is to become, removed unless it was renamed into place.
class TempFile {
 public:
  // Creates a new file in `dir` named after `base`, exclusively (never through a link, never an
  // existing file), with the usual permission bits (0666 less the umask).
  TempFile(const fs::path& dir, const std::string& base, const std::string& for_file) {
    // A long name would leave no room for the suffix; the temporary name need not be whole.
    std::string stem = "." + base.substr(0, 100) + ".ferry-";
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = stem;
      unsigned value = entropy();
      for (int i = 0; i < 8; ++i, value >>= 4) name += text::kLowerHexDigits[value & 0xF];
      path_ = dir / name;
      sys::UniqueFd fd(
          ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd) {
        file_.reset(::fdopen(fd.get(), "wb"));
        if (!file_) {
          int error = errno;
          fd.reset();
          ::unlink(path_.c_str());
          throw Error(Kind::local_file, "cannot create '" + for_file + "': " + error_text(error));
        }
        (void)fd.release();  // the stream closes it now
        return;
      }
      if (errno != EEXIST) {
        throw Error(Kind::local_file, "cannot create '" + for_file +
                                          "': cannot make a temporary file in '" + dir.string() +
                                          "': " + error_text(errno));
      }
    }
    throw Error(Kind::local_file, "cannot create '" + for_file + "': no free temporary name in '" +
                                      dir.string() + "'");
  }
  ~TempFile() {
    file_.reset();
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::FILE* stream() const { return file_.get(); }

  // Flushes the body to disk, gives it `mode` when one is given, and renames it onto `target`.
  void commit(const fs::path& target, const std::string& for_file, std::optional<mode_t> mode) {
    if (std::fflush(file_.get()) != 0 || ::fsync(::fileno(file_.get())) != 0) {
      throw Error(Kind::local_file, "cannot write '" + for_file + "': " + error_text(errno));
    }
    if (mode && ::fchmod(::fileno(file_.get()), *mode) != 0) {
      throw Error(Kind::local_file, "cannot write '" + for_file + "': " + error_text(errno));
    }
    if (std::fclose(file_.release()) != 0) {
      throw Error(Kind::local_file, "cannot write '" + for_file + "': " + error_text(errno));
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      throw Error(Kind::local_file, "cannot write '" + for_file + "': " + error_text(errno));
    }
    kept_ = true;
    // The rename itself is made durable too; the file is in place whatever this says.
    fs::path dir = target.parent_path();
    const sys::UniqueFd dir_fd(
        ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd) (void)::fsync(dir_fd.get());
  }

 private:
  fs::path path_;
  sys::File file_;
  bool kept_ = false;
};

}  // namespace

void fetch_into(http::Client& client, const std::string& url, std::FILE* sink) {
  long status = client.get_to_file(url, sink);
  if (status < 200 || status > 299) {
    throw StatusError("GET " + secrets::redact(url) + " failed: the server answered with status " +
                          std::to_string(status),
                      status);
  }
}

void download(http::Client& client, const std::string& url, const std::string& file_name) {
  fs::path target(file_name);
  std::optional<mode_t> mode;  // an existing file's permission bits, which its successor keeps
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      std::error_code ec;
      fs::path resolved = fs::canonical(target, ec);
      if (ec || ::stat(resolved.c_str(), &info) != 0) {
        throw Error(Kind::local_file, "cannot write '" + file_name +
                                          "': it is a symbolic link that leads to no file");
      }
      target = resolved;
    }
    if (!S_ISREG(info.st_mode)) {
      throw Error(Kind::local_file,
                  "cannot write '" + file_name + "': it exists and is not a regular file");
    }
    mode = info.st_mode & 0777;
  } else if (errno != ENOENT) {
    throw Error(Kind::local_file, "cannot write '" + file_name + "': " + error_text(errno));
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  TempFile temp(dir, target.filename().string(), file_name);
  fetch_into(client, url, temp.stream());
  temp.commit(target, file_name, mode);
}

}  // namespace ferry::pipeline
