#include "app/commands.hpp"

namespace ferry::app {

void add_blog_commands(CLI::App& /*app*/, Action& /*action*/) {}

}  // namespace ferry::app
