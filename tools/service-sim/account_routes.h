#pragma once
// The account side of the stand-in service, under /api: the code request (captcha answers must
// begin "stub-verify:"), sign-in with the fixed test code, tokens and their rotation, sign-out and
// the user record with its name and avatar (POST /api/upload/image takes a PNG or JPEG picture
// as the form field "avatar" and serves it back under /uploads/avatars/); the stand-in captcha script at /captcha/captcha.js and the help pictures at
// /common/assets/images/. Test controls:
//
//   POST /__stub/state {otp, api_key_blank_reads, captcha_mode: "ok" | "error" | "empty",
//                       credit_upgrade_confirmed (the flag of users signing in from now on)}
//   POST /__stub/tokens/expire-access   every access token handed out so far answers 401
//
// `expires_at` in a token answer is the end of the session (30 days); an access token only ever
// ends by sign-out, rotation of its session or the control above.
#include <functional>
#include <memory>
#include <string>

#include "stub_control.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace dravnel::service_sim {

// The credit side of a user, which the billing area reads and changes.
struct UserCredits {
  long long credits = 2000;
  long long used_credits = 0;
  long long total_credits = 2000;
  bool is_first_purchase_discount = true;
  bool credit_upgrade_confirmed = true;
};

struct AccountSettings {
  std::string otp = "123456";
  // The one referral code the stand-in knows; any other is refused.
  std::string referral_code = "ABC123";
  long long session_seconds = 30LL * 24 * 3600;
  // Users signing in have confirmed the credit-system notice unless a test says otherwise.
  bool credit_upgrade_confirmed = true;
};

class AccountState;

// Adds the routes and controls; answers the state (tests read and change it).
std::shared_ptr<AccountState> add_account_routes(StubControl& stub, AccountSettings settings = {});

// Runs `use` with the phone and credits of the request's signed-in user under the account state's
// lock; without a live access token it answers 401 and answers false.
bool with_signed_in_user(AccountState& state, const httplib::Request& request, httplib::Response& response,
                         const std::function<void(const std::string& phone, UserCredits& credits)>& use);
// The same for a known user (test controls); false when no such user signed in.
bool with_user(AccountState& state, const std::string& phone, const std::function<void(UserCredits& credits)>& use);

}  // namespace dravnel::service_sim
