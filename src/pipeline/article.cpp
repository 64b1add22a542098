/*
 * Prints the console lines around reading one article: a blank line and its parsing line before
 * it, and its title with its posting time after it.
 */
#include "pipeline/article.hpp"

#include "platform/console/console.hpp"
#include "platform/console/transcript.hpp"
#include "platform/sys/clock.hpp"
#include "platform/text/numbers.hpp"

namespace ferry::pipeline {

void print_reading(const ArticleId& id) {
  console::line("");
  console::line(console::parsing(id.address));
}

void print_read(const Article& article) {
  double shown = static_cast<double>(sys::seoul_wall_clock_as_local(article.posted));
  console::line(article.title + " " + text::seconds_text(shown));
}

}  // namespace ferry::pipeline
