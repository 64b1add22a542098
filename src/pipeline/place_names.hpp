#pragma once
// A place's address as it stands in the names of files kept for it: the journal's lock of the
// place ("host_PORT", pipeline::place_lock_path) and a schedule's units ("host-PORT-FOLDER",
// schedule::unit_name). Both names are kept as they are: a lock named otherwise would let two
// builds run to one place at once, units named otherwise would not be found again.

#include <string>
#include <string_view>

namespace ferry::pipeline {

// `address` (a place's host, port and folder, as "host:PORT/FOLDER") as part of a file's name:
// each ':' and '/' becomes `separator`, and each other byte but an ASCII letter, a digit, '.',
// '-' and '_' becomes '_'.
std::string place_name(std::string_view address, char separator);

}  // namespace ferry::pipeline
