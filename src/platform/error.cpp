/*
 * Maps each failure kind to the short word that the journal and progress lines print.
 */
#include "platform/error.hpp"

namespace ferry {

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::network:
      return "network";
    case Kind::reply:
      return "reply";
    case Kind::page:
      return "page";
    case Kind::refused:
      return "refused";
    case Kind::local_file:
      return "file";
    case Kind::settings:
      return "settings";
    case Kind::usage:
      return "usage";
    case Kind::system:
      return "system";
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer.
  return "error";
}

}  // namespace ferry
