#pragma once
// The credit side of the stand-in service, under /api, for the signed-in user:
//
//   GET  /credits/ledger, /credits/benefit-packages, /credits/redemptions   pages (page_number,
//        page_size); the ledger starts with two entries written in the service's two time forms
//   POST /credits/redemptions {code}   "GIFT-100" (100 credits) and "GIFT-500", once per user;
//        anything else 400 with field "code"
//   POST /users/credit-upgrade-confirmation
//   POST /orders {product_id: 1 turbo | 2 rocket, payment_method}   an order in status 0 whose
//        payment_url is this service's cashier page /pay/<order_no>
//   GET  /orders (a page), GET /orders/<order_no>   {order_no, status}
//   GET  /referrals
//
// The cashier page GET /pay/<order_no> has the buttons "pay", "complete", "fail" and "close", which
// call the control below. An order moving to completed (2) credits its user once and ends the
// first-purchase discount. Test controls:
//
//   POST /__stub/orders/<order_no>/status {status}   0 created, 1 paid, 2 completed, 3 failed, 4 closed
//   POST /__stub/billing {redemption_answer: "full" | "bare"}   "bare" answers a redemption with {}
//
// Other errors (500s, an empty payment_url, PAYMENT_SESSION_EXPIRED, slow answers) come from
// /__stub/fault.
#include <memory>

#include "account_routes.h"
#include "stub_control.h"

namespace dravnel::service_sim {

class BillingState;

std::shared_ptr<BillingState> add_billing_routes(StubControl& stub, std::shared_ptr<AccountState> accounts);

}  // namespace dravnel::service_sim
