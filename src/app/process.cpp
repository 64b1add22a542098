/*
 * Turns core dumps off for the process, first by the core rlimit and then by prctl's dumpable
 * flag, throwing a system Error with errno's text at the first that fails. Only after both succeed
 * is SIGXFSZ ignored.
 */
#include "app/process.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error.hpp"

namespace ferry::app {

void prepare_process() {
  rlimit no_core{0, 0};
  if (setrlimit(RLIMIT_CORE, &no_core) != 0) {
    throw Error(Kind::system,
                std::string("cannot turn core dumps off (RLIMIT_CORE): ") + std::strerror(errno));
  }
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    throw Error(Kind::system, std::string("cannot turn core dumps off (PR_SET_DUMPABLE): ") +
                                  std::strerror(errno));
  }
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace ferry::app
