#include <malloc.h>

#include "app/cli.hpp"

int main(int argc, char** argv) {
  // Large buffers (a page, its body, a post) come from and go back to the system directly.
  // glibc would otherwise raise this threshold to the size of the first large buffer freed and
  // serve the next ones from the heap, where a freed page body stays resident beside the parse
  // tree of the next: some 5 MB more at the peak of a 5 MB article.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  return ferry::app::run(argc, argv);
}
