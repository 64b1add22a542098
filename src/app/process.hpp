#pragma once
// What the whole process is set up with before anything else runs.

namespace ferry::app {

// Turns core dumps off for the whole run (RLIMIT_CORE 0, and not dumpable, which also keeps
// other processes of the user from reading its memory), so that a password or token never lands
// in a core file; and ignores SIGXFSZ, so that a file-size limit makes the write that passes it
// fail with EFBIG ("File too large"), reported as that file's failure, instead of killing the
// process. Fails, with the reason, when core dumps cannot be turned off.
void prepare_process();

}  // namespace ferry::app
