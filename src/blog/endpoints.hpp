#pragma once
// The addresses and parameters of the blog service's Open API calls. Addresses of the OAuth
// steps and the queries carry their values unchanged; the post body and the attachment query
// are form-encoded by the HTTP client.

#include <string>

#include "platform/http/http.hpp"
#include "settings/settings.hpp"

namespace ferry::blog {

// origin + "/oauth/authorize?client_id=…&redirect_uri=…&response_type=code"
std::string authorize_address(const std::string& origin, const settings::Settings& s);

// origin + "/oauth/access_token?client_id=…&client_secret=…&redirect_uri=…&code=…
// &grant_type=authorization_code"
std::string token_address(const std::string& origin, const settings::Settings& s);

// origin + "/apis/blog/info?access_token=…&output=json"
std::string info_address(const std::string& origin, const settings::Settings& s);

// origin + "/apis/post/list?access_token=…&output=json&blogName=…&page=N"
std::string list_address(const std::string& origin, const settings::Settings& s, long long page);

// origin + "/apis/category/list?access_token=…&output=json&blogName=…"
std::string category_address(const std::string& origin, const settings::Settings& s);

// origin + "/apis/post/write", and its twelve form fields in order.
std::string write_address(const std::string& origin);
http::Fields write_fields(const settings::Settings& s, const std::string& title,
                          const std::string& content, double timestamp);

// origin + "/apis/post/attach", and its query: access_token, blogName, output.
std::string attach_address(const std::string& origin);
http::Fields attach_query(const settings::Settings& s);

// A publish time in decimal: whole seconds as their digits, a point and one zero
// (1700000000 gives "1700000000.0"); other values in their shortest exact form.
std::string published_text(double timestamp);

}  // namespace ferry::blog
