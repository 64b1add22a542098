#pragma once

#include <string>

namespace ferry::community {

// Fetches `url` into the file `file_name`: the file is created (or emptied) before the request,
// and the body is streamed into it as it arrives, whatever the status, with any content
// encoding undone. One GET without the User-agent map and without cookies; redirects are
// followed. Failures pass on; a failed request leaves the file empty.
void download(const std::string& url, const std::string& file_name);

}  // namespace ferry::community
