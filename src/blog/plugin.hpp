#pragma once
// The blog's Open API as a destination of `ferry migrate --to tistory-api`
// (plugin/destination_plugin.hpp): every key of info.conf, and the blog's site as its place (the
// place the editor session publishes to as well). The service closed the Open API in February
// 2024; it stays for the member who still reaches it.

#include <memory>

#include "plugin/destination_plugin.hpp"

namespace ferry::blog {

std::unique_ptr<plugin::DestinationPlugin> plugin();

}  // namespace ferry::blog
