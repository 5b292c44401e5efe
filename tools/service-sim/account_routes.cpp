/*
 * Plays the account side of the service in memory: phone sign-in, token rotation, profile, avatar
 * pictures and the captcha script. The usual path runs from the script's verification text through
 * otp to tokens, which trades the configured code for an access and refresh token pair; later
 * requests find their user through the bearer access token. One AccountState, shared by the route
 * handlers and the reset hook, keeps users and tokens behind one mutex. The two functions at the
 * end lend a user's credits to a callback that runs under that same mutex. Routes under /__stub
 * change the state to bring about expired tokens, blank API keys or captcha failures.
 */
#include "account_routes.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

namespace dravnel::service_sim {

namespace {

using nlohmann::json;

// One text for unknown, rotated, signed-out and expired tokens, so a client cannot tell these
// cases apart.
constexpr std::string_view kExpiredText = "登录已过期，请重新登录";
constexpr std::size_t kMaxAvatarBytes = 5 * 1024 * 1024;

// A QR-like picture standing in for the support group's code.
constexpr unsigned char kQrPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0xae, 0x00, 0x00, 0x00, 0xae, 0x08, 0x00, 0x00, 0x00, 0x00, 0x8a, 0x67, 0x69,
    0x32, 0x00, 0x00, 0x01, 0x88, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xda, 0x41, 0x0e, 0xc3,
    0x20, 0x0c, 0x04, 0xc0, 0xfe, 0xa4, 0xff, 0x7f, 0x65, 0xfb, 0x80, 0x2a, 0x68, 0x8d, 0x15, 0x20,
    0xd5, 0x70, 0x8c, 0x22, 0x98, 0x5c, 0x2c, 0x67, 0xcd, 0xeb, 0xf3, 0xa8, 0xf5, 0xc2, 0xc5, 0xc5,
    0xc5, 0xc5, 0xc5, 0xc5, 0x3d, 0x80, 0xfb, 0x8e, 0x57, 0xf2, 0xfe, 0xef, 0x3b, 0x9d, 0xb3, 0x70,
    0x71, 0x71, 0xf7, 0x72, 0xc7, 0xa5, 0x64, 0xcc, 0xbd, 0x22, 0x5e, 0x3d, 0xc9, 0xcf, 0xc2, 0xc5,
    0xc5, 0x3d, 0x81, 0x3b, 0xa6, 0xe4, 0x07, 0x5c, 0x3d, 0x9f, 0x3b, 0x0b, 0x17, 0x17, 0xf7, 0x29,
    0xdc, 0x6a, 0x73, 0x83, 0x8b, 0x8b, 0xfb, 0xdf, 0xdc, 0xa4, 0x4d, 0x39, 0xa8, 0x90, 0xe1, 0xe2,
    0xe2, 0xb6, 0xb9, 0xd5, 0x9f, 0x9f, 0x3c, 0xf2, 0x38, 0xe2, 0x5f, 0x0d, 0x17, 0x17, 0xb7, 0xc8,
    0xad, 0x86, 0x98, 0x57, 0xc7, 0x24, 0x2d, 0xce, 0xd2, 0x7c, 0x17, 0x17, 0x17, 0x77, 0x8a, 0xdb,
    0x59, 0x39, 0xeb, 0x88, 0x99, 0x30, 0x2e, 0x2e, 0x6e, 0xcc, 0x4d, 0xc2, 0xd0, 0x3c, 0x22, 0xc9,
    0xd1, 0x79, 0xcc, 0x8a, 0x8b, 0x8b, 0xbb, 0x9e, 0x9b, 0x04, 0x9d, 0x79, 0x6c, 0x3a, 0x37, 0x8e,
    0x1d, 0x7f, 0x00, 0x2e, 0x2e, 0xee, 0x2e, 0xee, 0x1c, 0xa2, 0x5a, 0x98, 0xe6, 0x9a, 0x1e, 0x5c,
    0x5c, 0xdc, 0xf5, 0xdc, 0xbc, 0x78, 0x75, 0x2e, 0x61, 0x74, 0x02, 0x17, 0x5c, 0x5c, 0xdc, 0x13,
    0xb8, 0xf9, 0x70, 0x34, 0xf9, 0x4d, 0x4a, 0x46, 0xb6, 0x63, 0x3a, 0x2e, 0x2e, 0xee, 0x7a, 0xee,
    0x5c, 0xf4, 0x99, 0x44, 0x1e, 0xc9, 0x9e, 0xc9, 0xfb, 0xb8, 0xb8, 0xb8, 0xbb, 0xb8, 0xe3, 0x86,
    0xa6, 0x53, 0xbc, 0xf2, 0x0b, 0x19, 0xe5, 0x21, 0x2b, 0x2e, 0x2e, 0xee, 0x6d, 0xdc, 0x6a, 0x49,
    0x1a, 0x1f, 0x90, 0x0f, 0x48, 0x92, 0x08, 0x06, 0x17, 0x17, 0x77, 0x2f, 0x37, 0xff, 0x15, 0xe9,
    0x5c, 0xe4, 0xca, 0x4b, 0x1e, 0x2e, 0x2e, 0xee, 0x5e, 0x6e, 0x75, 0xcd, 0x5d, 0xba, 0xca, 0xaf,
    0x71, 0x94, 0x27, 0x3f, 0xb8, 0xb8, 0xb8, 0x37, 0x70, 0x3b, 0x85, 0xa9, 0x3a, 0xa6, 0x4d, 0xf6,
    0x29, 0x77, 0x64, 0xb8, 0xb8, 0xb8, 0xb7, 0x71, 0xf3, 0x2d, 0x92, 0x80, 0xa3, 0x5a, 0xf2, 0x26,
    0x3b, 0x32, 0x5c, 0x5c, 0xdc, 0x25, 0xdc, 0x2a, 0xa5, 0xf3, 0x01, 0xb8, 0xb8, 0xb8, 0xff, 0xc7,
    0x9d, 0x0b, 0x3b, 0xf2, 0xb1, 0x0a, 0x2e, 0x2e, 0xee, 0x73, 0xb9, 0xfd, 0x31, 0x6a, 0xd2, 0x00,
    0xe1, 0xe2, 0xe2, 0xee, 0xe5, 0xe6, 0xa5, 0x2a, 0x09, 0x43, 0x93, 0xf1, 0x6d, 0xb2, 0x3f, 0x2e,
    0x2e, 0xee, 0x2e, 0x6e, 0xb5, 0x11, 0xe9, 0x8f, 0x5a, 0xf3, 0xe1, 0x2e, 0x2e, 0x2e, 0xee, 0x7a,
    0xee, 0xf9, 0x0b, 0x17, 0x17, 0x17, 0x17, 0x17, 0x17, 0x77, 0xd3, 0xfa, 0x02, 0xb4, 0xbd, 0x17,
    0xc0, 0x4f, 0x67, 0x36, 0x59, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60,
    0x82,
};

struct User {
  std::string username = "测试用户";
  std::string mobile_phone;
  std::string avatar_url;
  std::string api_key = "stub-model-key";
  // Lent out by reference through with_signed_in and with_known, so changes made in those
  // callbacks show up in the next user_json.
  UserCredits wallet;
  bool expert_feature_confirmed = false;
};

// Leaves out the two confirmation flags; a client learns them from the answer of tokens.
json user_json(const User& u) {
  return {{"username", u.username},         {"mobile_phone", u.mobile_phone},
          {"avatar_url", u.avatar_url},     {"api_key", u.api_key},
          {"credits", u.wallet.credits},    {"used_credits", u.wallet.used_credits},
          {"total_credits", u.wallet.total_credits},
          {"is_first_purchase_discount", u.wallet.is_first_purchase_discount}};
}

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Parses without exceptions: malformed JSON gives a discarded value, which is no object and so
// becomes {} like an array or a number would. Handlers can therefore call find and contains on the
// result without checking it first.
json body_of(const httplib::Request& request) {
  json body = json::parse(request.body, nullptr, false);
  return body.is_object() ? body : json::object();
}

// A missing member and one of another type both read as an empty string. Where absence matters,
// callers test contains first.
std::string text_member(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "Bearer at-3" gives "at-3". A missing header or another scheme gives an empty string, which
// matches no access token because session_for starts each with "at-".
std::string bearer(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  return header.starts_with(prefix) ? header.substr(prefix.size()) : std::string();
}

// `mode` is pasted unescaped into a JavaScript string literal, so it must be a plain word; captcha
// passes only "ok", "error" or "empty". With "empty" the script hands over two blanks, which otp
// then refuses. The setTimeout makes the callbacks fire after initAliyunCaptcha has returned, not
// from inside it.
std::string captcha_script(const std::string& mode) {
  return R"JS((function () {
  // Stand-in for the captcha vendor's script: ready at once; a click on the code button
  // "solves" the slider and hands over a verification text the stand-in service accepts.
  var solved = 0;
  window.initAliyunCaptcha = function (opts) {
    var mode = ")JS" + mode + R"JS(";
    setTimeout(function () {
      if (mode === "error") { opts.onError({ code: "StubError", msg: "stub" }); return; }
      opts.getInstance({});
      var button = document.querySelector(opts.button);
      if (!button) return;
      button.addEventListener("click", function () {
        solved += 1;
        opts.success(mode === "empty" ? "  " : "stub-verify:" + solved);
      });
    }, 0);
  };
})();
)JS";
}

}  // namespace

// The handlers may run on several server threads at once, so public methods lock mutex_ before
// they touch a member. session_for and signed_in expect the lock to be held already: the mutex is
// not recursive, and locking it again there would hang the request.
class AccountState {
 public:
  explicit AccountState(AccountSettings settings) : defaults_(settings), settings_(settings) {}

  // Leaves issued_ alone on purpose of uniqueness: if at-3 was the last token before the reset,
  // the next is at-4, so a client still holding an old token gets a 401 and not somebody's new
  // session.
  void reset() {
    std::lock_guard lock(mutex_);
    settings_ = defaults_;
    users_.clear();
    access_.clear();
    refresh_.clear();
    api_key_blank_reads_ = 0;
    captcha_mode_ = "ok";
    avatars_.clear();
  }

  // Only checks its input; no code is generated or stored, as tokens compares with the one in
  // settings_. That is also why no lock is taken.
  void otp(const httplib::Request& request, httplib::Response& response) {
    const json body = body_of(request);
    // Eleven digits, the first a 1 and the second from 3 to 9, with no country prefix or spaces.
    // Being static, the expression is compiled once.
    static const std::regex phone_rule("^1[3-9][0-9]{9}$");
    if (!std::regex_match(text_member(body, "mobile_phone"), phone_rule)) {
      answer_error(response, 400, "手机号格式不正确", "INVALID_PHONE", "mobile_phone");
      return;
    }
    if (!text_member(body, "captcha_verify_param").starts_with("stub-verify:")) {
      answer_error(response, 400, "人机验证失败，请重试", "CAPTCHA_INVALID", "captcha_verify_param");
      return;
    }
    response.status = 204;
  }

  // Signs in and, for a phone not seen before, registers. Both checks come before users_ is
  // touched, so a refused attempt leaves no account behind.
  void tokens(const httplib::Request& request, httplib::Response& response) {
    const json body = body_of(request);
    const std::string phone = text_member(body, "mobile_phone");
    std::lock_guard lock(mutex_);
    if (text_member(body, "otp") != settings_.otp) {
      answer_error(response, 400, "验证码错误或已过期", "INVALID_OTP", "otp");
      return;
    }
    // The referral code is optional: without the member the check is skipped, but a member that is
    // present must match, even if it is blank or not a string.
    if (body.contains("referral_code") && text_member(body, "referral_code") != settings_.referral_code) {
      answer_error(response, 400, "邀请码无效，请检查后重试", "INVALID_REFERRAL_CODE", "referral_code");
      return;
    }
    // Must be read before the next line, because operator[] inserts the phone and would make every
    // user look known.
    const bool is_new = !users_.contains(phone);
    User& user = users_[phone];
    // Copied once, at registration. A later change through the state route reaches new accounts
    // only.
    if (is_new) user.wallet.credit_upgrade_confirmed = settings_.credit_upgrade_confirmed;
    user.mobile_phone = phone;
    json answer = session_for(phone);
    answer["credit_upgrade_confirmed"] = user.wallet.credit_upgrade_confirmed;
    answer["expert_feature_confirmed"] = user.expert_feature_confirmed;
    answer["sdk_access_key"] = "stub-sdk-key";
    answer["is_new_user"] = is_new;
    answer_json(response, 200, answer.dump());
  }

  void refresh(const httplib::Request& request, httplib::Response& response) {
    const std::string token = text_member(body_of(request), "refresh_token");
    std::lock_guard lock(mutex_);
    auto found = refresh_.find(token);
    if (found == refresh_.end()) {
      answer_error(response, 401, std::string(kExpiredText), "UNAUTHORIZED");
      return;
    }
    // Copied, since erasing the entry ends the life of the string it refers to.
    const std::string phone = found->second;
    refresh_.erase(found);  // rotated: the old refresh token is dead from now on
    answer_json(response, 200, session_for(phone).dump());
  }

  // Looks the token up itself instead of calling signed_in, because it needs the map entry to
  // erase it.
  void sign_out(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    const std::string token = bearer(request);
    auto found = access_.find(token);
    if (found == access_.end() || found->second.expired) {
      answer_error(response, 401, std::string(kExpiredText), "UNAUTHORIZED");
      return;
    }
    // Drops all refresh tokens of this phone, also those of its other sessions, while access
    // tokens other than the presented one stay. It has to run before the next line, as the lambda
    // reads the phone through `found`.
    std::erase_if(refresh_, [&](const auto& entry) { return entry.second == found->second.phone; });
    access_.erase(found);
    response.status = 204;
  }

  void get_user(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    User* user = signed_in(request, response);
    if (!user) return;
    json answer = user_json(*user);
    // Blanks the key in the answer, not in the stored user. With the counter at 2, the next two
    // successful reads show an empty key and the third the real one; reads that end in a 401 do
    // not count.
    if (api_key_blank_reads_ > 0) {
      --api_key_blank_reads_;
      answer["api_key"] = "";
    }
    answer_json(response, 200, answer.dump());
  }

  // The one-time acknowledgement of the expert feature.
  void confirm_expert_feature(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    User* user = signed_in(request, response);
    if (!user) return;
    user->expert_feature_confirmed = true;
    answer_json(response, 200, json{{"confirmed", true}}.dump());
  }

  // A bad username returns before avatar_url is looked at, so a refused request changes nothing.
  // Members that are absent keep their stored value.
  void patch_user(const httplib::Request& request, httplib::Response& response) {
    const json body = body_of(request);
    std::lock_guard lock(mutex_);
    User* user = signed_in(request, response);
    if (!user) return;
    if (body.contains("username")) {
      const std::string name = text_member(body, "username");
      // The limit counts bytes, not characters: 90 bytes hold 30 Chinese characters of three UTF-8
      // bytes each.
      if (name.empty() || name.size() > 90) {
        answer_error(response, 400, "用户名不合法", "INVALID_USERNAME", "username");
        return;
      }
      user->username = name;
    }
    if (body.contains("avatar_url")) user->avatar_url = text_member(body, "avatar_url");
    response.status = 204;
  }

  // The avatar picture of a signed-in user, posted as the form field "avatar": a PNG or JPEG of at
  // most 5 MiB, kept in memory and served back from this host.
  void upload_image(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    if (!signed_in(request, response)) return;
    if (!request.is_multipart_form_data() || !request.has_file("avatar")) {
      answer_error(response, 400, "缺少图片文件", "INVALID_FILE", "avatar");
      return;
    }
    const httplib::MultipartFormData file = request.get_file_value("avatar");
    // The type is judged by the leading bytes of the content; the file name and the declared
    // content type play no part.
    const bool png = file.content.starts_with("\x89PNG");
    const bool jpeg = file.content.starts_with("\xff\xd8\xff");
    if (!png && !jpeg) {
      answer_error(response, 400, "图片格式不支持", "INVALID_FILE_TYPE", "avatar");
      return;
    }
    // Exactly 5242880 bytes still pass; one more gives the 413.
    if (file.content.size() > kMaxAvatarBytes) {
      answer_error(response, 413, "图片过大", "FILE_TOO_LARGE", "avatar");
      return;
    }
    // Numbers follow the count of stored pictures: a PNG and then a JPEG become "1.png" and
    // "2.jpg". They stay unique because pictures are only removed all together, by reset. The
    // suffixes must fit the pattern of the avatar route.
    const std::string id = std::to_string(avatars_.size() + 1) + (png ? ".png" : ".jpg");
    avatars_[id] = {file.content, png ? "image/png" : "image/jpeg"};
    // Built from the Host header, so the link uses the address by which the client reached this
    // server.
    const std::string url = "http://" + request.get_header_value("Host") + "/uploads/avatars/" + id;
    answer_json(response, 200, json{{"avatar_url", url}}.dump());
  }

  // matches[1] is the file name captured by the route pattern. No sign-in is asked for.
  void avatar(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    auto found = avatars_.find(request.matches[1].str());
    if (found == avatars_.end()) {
      response.status = 404;
      return;
    }
    response.set_content(found->second.bytes, found->second.type);
  }

  void captcha(const httplib::Request& request, httplib::Response& response) {
    std::string mode;
    {
      std::lock_guard lock(mutex_);
      // A mode in the query wins over the stored one, for this request only.
      mode = request.has_param("mode") ? request.get_param_value("mode") : captcha_mode_;
    }
    // Unknown words fall back to "ok", which also keeps quotes out of the script text.
    if (mode != "error" && mode != "empty") mode = "ok";
    response.set_content(captcha_script(mode), "application/javascript");
  }

  // Each member is optional, and one of the wrong type is skipped without an error. The contains
  // tests must come first: `body` is const, and operator[] on a const object requires the key to
  // exist.
  void state(const httplib::Request& request, httplib::Response& response) {
    const json body = body_of(request);
    std::lock_guard lock(mutex_);
    if (body.contains("otp") && body["otp"].is_string()) settings_.otp = body["otp"];
    if (body.contains("api_key_blank_reads") && body["api_key_blank_reads"].is_number_integer()) {
      api_key_blank_reads_ = body["api_key_blank_reads"];
    }
    if (body.contains("captcha_mode") && body["captcha_mode"].is_string()) captcha_mode_ = body["captcha_mode"];
    if (body.contains("credit_upgrade_confirmed") && body["credit_upgrade_confirmed"].is_boolean()) {
      settings_.credit_upgrade_confirmed = body["credit_upgrade_confirmed"];
    }
    response.status = 204;
  }

  // `use` runs with the lock held, so it must not call back into this object, nor keep the credits
  // reference after it returns. On false the 401 is already in `response`.
  bool with_signed_in(const httplib::Request& request, httplib::Response& response,
                      const std::function<void(const std::string&, UserCredits&)>& use) {
    std::lock_guard lock(mutex_);
    User* user = signed_in(request, response);
    if (!user) return false;
    use(user->mobile_phone, user->wallet);
    return true;
  }

  // Uses find, not operator[], so asking for an unknown phone does not register it.
  bool with_known(const std::string& phone, const std::function<void(UserCredits&)>& use) {
    std::lock_guard lock(mutex_);
    auto found = users_.find(phone);
    if (found == users_.end()) return false;
    use(found->second.wallet);
    return true;
  }

  // Marks the tokens issued so far and leaves refresh tokens alone, so a client can recover
  // through refresh; tokens handed out afterwards are live.
  void expire_access() {
    std::lock_guard lock(mutex_);
    for (auto& [token, session] : access_) session.expired = true;
  }

 private:
  struct Picture {
    std::string bytes;
    std::string type;
  };

  struct AccessToken {
    std::string phone;
    bool expired = false;
  };

  // Hands out a new token pair for the user; callers hold the lock.
  json session_for(const std::string& phone) {
    // Both tokens of a pair share one number: the third call gives "at-3" and "rt-3".
    ++issued_;
    const std::string access = "at-" + std::to_string(issued_);
    const std::string refresh = "rt-" + std::to_string(issued_);
    access_[access] = {phone, false};
    refresh_[refresh] = phone;
    // expires_at is only information for the client. Nothing here compares it with the clock; an
    // access token stops working through the expired flag, sign_out or reset.
    return {{"access_token", access},
            {"refresh_token", refresh},
            {"expires_at", now_seconds() + settings_.session_seconds}};
  }

  // The user of the request's live access token, or a 401 answer and null; callers hold the lock.
  User* signed_in(const httplib::Request& request, httplib::Response& response) {
    auto found = access_.find(bearer(request));
    if (found == access_.end() || found->second.expired) {
      answer_error(response, 401, std::string(kExpiredText), "UNAUTHORIZED");
      return nullptr;
    }
    // The entry exists: tokens are issued only for registered phones, and reset clears users and
    // tokens together. The pointer is to be used only while the caller holds the lock, since a
    // reset would free the user.
    return &users_[found->second.phone];
  }

  // The settings as given at start, which reset copies back over whatever the state route changed
  // in settings_.
  const AccountSettings defaults_;
  std::mutex mutex_;
  AccountSettings settings_;
  std::map<std::string, User> users_;
  std::map<std::string, AccessToken> access_;
  // Refresh token to phone; each entry works once, then refresh replaces it with a new pair.
  std::map<std::string, std::string> refresh_;
  long long issued_ = 0;
  int api_key_blank_reads_ = 0;
  std::string captcha_mode_ = "ok";
  std::map<std::string, Picture> avatars_;
};

std::shared_ptr<AccountState> add_account_routes(StubControl& stub, AccountSettings settings) {
  // Each handler captures the shared pointer by value, so the state lives as long as any handler
  // does, even if the caller drops the returned one.
  auto state = std::make_shared<AccountState>(settings);
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  stub.post("/api/auth/otp", [state](Req q, Res r) { state->otp(q, r); });
  stub.post("/api/auth/tokens/refresh", [state](Req q, Res r) { state->refresh(q, r); });
  stub.post("/api/auth/tokens", [state](Req q, Res r) { state->tokens(q, r); });
  stub.del("/api/auth/tokens", [state](Req q, Res r) { state->sign_out(q, r); });
  stub.get("/api/users", [state](Req q, Res r) { state->get_user(q, r); });
  stub.patch("/api/users", [state](Req q, Res r) { state->patch_user(q, r); });
  stub.post("/api/upload/image", [state](Req q, Res r) { state->upload_image(q, r); });
  // The parentheses around the file name supply matches[1] for avatar; the inner group is
  // non-capturing.
  stub.get(R"(/uploads/avatars/(\d+\.(?:png|jpg)))", [state](Req q, Res r) { state->avatar(q, r); });
  stub.post("/api/users/expert-feature-confirmation", [state](Req q, Res r) { state->confirm_expert_feature(q, r); });
  stub.get("/captcha/captcha.js", [state](Req q, Res r) { state->captcha(q, r); });
  stub.get(R"(/common/assets/images/dravnel(_official)?_qrcode\.png)", [](Req, Res r) {
    // The length is passed explicitly because the picture contains zero bytes, at which a plain C
    // string would end.
    r.set_content(std::string(reinterpret_cast<const char*>(kQrPng), sizeof kQrPng), "image/png");
  });
  stub.control("POST", "/__stub/state", [state](Req q, Res r) { state->state(q, r); });
  stub.control("POST", "/__stub/tokens/expire-access", [state](Req, Res r) {
    state->expire_access();
    r.status = 204;
  });
  stub.on_reset([state] { state->reset(); });
  return state;
}

// On false the caller should just return, as the error answer has been written.
bool with_signed_in_user(AccountState& state, const httplib::Request& request, httplib::Response& response,
                         const std::function<void(const std::string& phone, UserCredits& credits)>& use) {
  return state.with_signed_in(request, response, use);
}

// On false the phone is unknown and nothing has been answered; the caller decides what that means.
bool with_user(AccountState& state, const std::string& phone, const std::function<void(UserCredits& credits)>& use) {
  return state.with_known(phone, use);
}

}  // namespace dravnel::service_sim
