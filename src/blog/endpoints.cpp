/*
 * Builds the request addresses and form fields of the blog's API calls from an origin and the
 * settings. The two OAuth steps and the three queries come back as one address string each, made
 * by plain concatenation. The post and the attachment calls come back as a bare address plus a
 * field list that the caller hands to the HTTP client. published_text formats the time of posting
 * that goes into the post form.
 */
#include "blog/endpoints.hpp"

#include "platform/text/numbers.hpp"

namespace ferry::blog {

std::string authorize_address(const std::string& origin, const settings::Settings& s) {
  return origin + "/oauth/authorize?client_id=" + s.client_id + "&redirect_uri=" + s.redirect_uri +
         "&response_type=code";
}

std::string token_address(const std::string& origin, const settings::Settings& s) {
  // The settings' code value is sent as the code parameter next to the client secret, so it has to
  // be filled in before this address is asked for.
  return origin + "/oauth/access_token?client_id=" + s.client_id +
         "&client_secret=" + s.Secret_Key + "&redirect_uri=" + s.redirect_uri + "&code=" + s.code +
         "&grant_type=authorization_code";
}

std::string info_address(const std::string& origin, const settings::Settings& s) {
  return origin + "/apis/blog/info?access_token=" + s.access_token +
         "&output=" + std::string(settings::output_type);
}

// The page is written by std::to_string with no range check, so page 0 gives "page=0" and -1 gives
// "page=-1".
std::string list_address(const std::string& origin, const settings::Settings& s, long long page) {
  return origin + "/apis/post/list?access_token=" + s.access_token +
         "&output=" + std::string(settings::output_type) + "&blogName=" + s.blog_name +
         "&page=" + std::to_string(page);
}

std::string category_address(const std::string& origin, const settings::Settings& s) {
  return origin + "/apis/category/list?access_token=" + s.access_token +
         "&output=" + std::string(settings::output_type) + "&blogName=" + s.blog_name;
}

std::string write_address(const std::string& origin) { return origin + "/apis/post/write"; }

http::Fields write_fields(const settings::Settings& s, const std::string& title,
                          const std::string& content, double timestamp) {
  // The same twelve fields always go out in this order; slogan, tag, acceptComment and password
  // are always sent empty, and the output value is the settings::output_type constant rather than
  // a setting.
  return {
      {"access_token", s.access_token},
      {"output", std::string(settings::output_type)},
      {"blogName", s.blog_name},
      {"title", title},
      {"content", content},
      {"visibility", s.visibility},
      {"published", published_text(timestamp)},
      {"category", s.category},
      {"slogan", ""},
      {"tag", ""},
      {"acceptComment", ""},
      {"password", ""},
  };
}

std::string attach_address(const std::string& origin) { return origin + "/apis/post/attach"; }

// Holds only the credentials, blog name and output; the file itself travels as a separate part
// added by upload_attachment.
http::Fields attach_query(const settings::Settings& s) {
  return {{"access_token", s.access_token},
          {"blogName", s.blog_name},
          {"output", std::string(settings::output_type)}};
}

std::string published_text(double timestamp) { return text::seconds_text(timestamp); }

}  // namespace ferry::blog
