#pragma once
// The account side of the stand-in service, under /api: the code request (captcha answers must
// begin "stub-verify:"), sign-in with the fixed test code, tokens and their rotation, sign-out and
// the user record with its name and avatar (POST /api/upload/image takes a PNG or JPEG picture
// as the form field "avatar" and serves it back under /uploads/avatars/); the stand-in captcha script at /captcha/captcha.js and the help pictures at
// /common/assets/images/. Test controls:
//
//   POST /__stub/state {otp, api_key_blank_reads, captcha_mode: "ok" | "error" | "empty"}
//   POST /__stub/tokens/expire-access   every access token handed out so far answers 401
//
// `expires_at` in a token answer is the end of the session (30 days); an access token only ever
// ends by sign-out, rotation of its session or the control above.
#include <memory>
#include <string>

#include "stub_control.h"

namespace dravnel::service_sim {

struct AccountSettings {
  std::string otp = "123456";
  // The one referral code the stand-in knows; any other is refused.
  std::string referral_code = "ABC123";
  long long session_seconds = 30LL * 24 * 3600;
};

class AccountState;

// Adds the routes and controls; answers the state (tests read and change it).
std::shared_ptr<AccountState> add_account_routes(StubControl& stub, AccountSettings settings = {});

}  // namespace dravnel::service_sim
