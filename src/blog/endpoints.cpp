#include "blog/endpoints.hpp"

namespace ferry::blog {

std::string authorize_address(const std::string& origin, const settings::Settings& s) {
  return origin + "/oauth/authorize?client_id=" + s.client_id + "&redirect_uri=" + s.redirect_uri +
         "&response_type=code";
}

std::string token_address(const std::string& origin, const settings::Settings& s) {
  return origin + "/oauth/access_token?client_id=" + s.client_id + "&client_secret=" +
         s.Secret_Key + "&redirect_uri=" + s.redirect_uri + "&code=" + s.code +
         "&grant_type=authorization_code";
}

}  // namespace ferry::blog
