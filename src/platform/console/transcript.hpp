#pragma once
// The fixed texts of the transcript: the lines ferry writes on standard output as it works
// (console::line writes them), in Korean as the site's members read them. Each is named after
// what it says; the texts are kept byte for byte, since people and scripts read them.

#include <string>
#include <string_view>

namespace ferry::console {

// Signing in to the community site: "현재 로그인 정보 : {" ("current sign-in details") opens
// the line that shows the sign-in form, its password masked, and "}" closes it.
inline constexpr std::string_view kSignInDetailsOpening = "현재 로그인 정보 : {";

// The member's profile, one line each, in this order: the id, the date joined, the last visit,
// the number of posts, the number of comments; each label is followed by the value.
inline constexpr std::string_view kProfileLabels[] = {
    "아이디 : ", "가입일 : ", "최근접속일 : ", "게시물 : ", "댓글 : "};

// The start-up, once the blog's authorization page is open: "copy the code's value from the
// address bar, after ?code=".
inline constexpr std::string_view kCopyTheCode = "주소창에서 코드 값을 복사하세요. ?code= 이하";

// An article is being read: "ADDRESS 파싱중.." ("parsing").
inline std::string parsing(std::string_view address) { return std::string(address) + " 파싱중.."; }

// The body's media references were replaced: "Contents 내용 수정" ("contents changed").
inline constexpr std::string_view kContentsChanged = "Contents 내용 수정";

// The media stage failed: "오류 발생 CAUSE" ("an error occurred"); the cause comes redacted.
inline std::string error_occurred(std::string_view cause) {
  return "오류 발생 " + std::string(cause);
}

// The article is read and its media are in place; the blog post comes next: "파싱완료! 티스토리
// 포스팅 시작합니다." ("parsing done! posting to Tistory").
inline constexpr std::string_view kParsedNowPosting = "파싱완료! 티스토리 포스팅 시작합니다.";

// The post is being written: "티스토리에 포스팅 중입니다..." ("posting to Tistory").
inline constexpr std::string_view kPostingToTheBlog = "티스토리에 포스팅 중입니다...";

// The blog took the post: "TITLE 이전 성공!" ("moved successfully").
inline std::string moved(std::string_view title) { return std::string(title) + " 이전 성공!"; }

// The pause before the next article: "N초 후에 파싱 시작합니다." ("parsing starts in N
// seconds").
inline std::string parsing_again_in(long long seconds) {
  return std::to_string(seconds) + "초 후에 파싱 시작합니다.";
}

}  // namespace ferry::console
