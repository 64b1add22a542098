#pragma once
// The addresses and parameters of the blog service's Open API calls.

#include <string>

#include "settings/settings.hpp"

namespace ferry::blog {

// The authorize page: origin + "/oauth/authorize?client_id=…&redirect_uri=…&response_type=code".
// Values are inserted unchanged.
std::string authorize_address(const std::string& origin, const settings::Settings& s);

// The token exchange: origin + "/oauth/access_token?client_id=…&client_secret=…&redirect_uri=…
// &code=…&grant_type=authorization_code". Values are inserted unchanged.
std::string token_address(const std::string& origin, const settings::Settings& s);

}  // namespace ferry::blog
