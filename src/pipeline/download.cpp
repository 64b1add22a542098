#include "pipeline/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/error.hpp"
#include "platform/http/http.hpp"
#include "platform/sys/files.hpp"

namespace ferry::pipeline {
namespace {

namespace fs = std::filesystem;

std::string error_text(int error) { return std::strerror(error); }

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
  // A new file beside the target (never an existing file, never through a link), with the usual
  // permission bits (0666 less the umask), renamed onto it once the whole body is in.
  sys::Replacement temp;
  if (sys::FileFault failure = temp.create(AT_FDCWD, target, 0666)) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    if (failure.step == sys::FileStep::no_free_name) {
      throw Error(Kind::local_file, "cannot create '" + file_name +
                                        "': no free temporary name in '" + dir.string() + "'");
    }
    throw Error(Kind::local_file, "cannot create '" + file_name +
                                      "': cannot make a temporary file in '" + dir.string() +
                                      "': " + error_text(failure.error));
  }
  std::FILE* sink = temp.stream();
  if (sink == nullptr) {
    throw Error(Kind::local_file, "cannot create '" + file_name + "': " + error_text(errno));
  }
  fetch_into(client, url, sink);
  // The rename itself is made durable too; the file is in place whatever that says.
  sys::FileFault failure = temp.commit(mode);
  if (failure && failure.step != sys::FileStep::sync_directory) {
    throw Error(Kind::local_file, "cannot write '" + file_name + "': " + error_text(failure.error));
  }
}

}  // namespace ferry::pipeline
