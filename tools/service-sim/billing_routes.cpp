/*
 * Plays the billing side of the service from memory: products, orders, gift codes, per-user credit
 * ledgers, and fixed referral and package answers. Signed-in routes go through a private wrapper
 * that takes the account lock, then this state's mutex, and hands the handler the phone and
 * wallet. Wallets belong to the account state, while orders, ledgers and redemptions live here
 * under the user's phone. A payment runs from order creation through the cashier page to the
 * status control, where status 2 credits the wallet and ledger.
 */
#include "billing_routes.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace dravnel::service_sim {

namespace {

using nlohmann::json;

struct Product {
  const char* name;
  long long price;        // list price, fen
  long long first_price;  // first-purchase price, fen
  long long credits;
};

// Keyed by product_id. Equal prices, as in product 2, mean a first purchase brings no discount
// there; product 1 drops from 4900 to 990, a discount of 3910.
const std::map<int, Product> kProducts = {
    {1, {"涡轮加速包", 4900, 990, 2000}},
    {2, {"火箭加速包", 13900, 13900, 6000}},
};

const std::map<std::string, long long> kGiftCodes = {{"GIFT-100", 100}, {"GIFT-500", 500}};

// A copy of the product's name, prices and credits as they stood at creation, so a later change of
// the user's discount flag does not alter an existing order.
struct Order {
  std::string order_no;
  std::string phone;
  std::string product_name;
  long long price = 0;
  long long payable = 0;
  long long credits = 0;
  int status = 0;
  std::string paid_at;  // empty while unpaid
  // Kept apart from status because status can leave 2 and come back; this flag stays set, so the
  // second arrival adds nothing.
  bool credited = false;
};

// Spending has negative credits, such as -35. The time is ready-made text in either form, so order
// comes from the position in the vector and not from comparing times.
struct LedgerEntry {
  std::string type;
  long long credits;
  std::string created_at;
};

// Beijing time in the service's two forms: "2026-03-01 09:05:00", or "2026.03.01 09:05" when dotted.
std::string beijing_now(bool dotted) {
  // Shifting by eight hours and then formatting as UTC gives Beijing time whatever time zone the
  // machine uses; Beijing keeps no daylight saving time.
  const std::time_t shifted = std::time(nullptr) + 8 * 3600;
  std::tm parts{};
  gmtime_r(&shifted, &parts);
  char text[32];
  std::strftime(text, sizeof text, dotted ? "%Y.%m.%d %H:%M" : "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Malformed text and non-object JSON such as [1] both become {}, because value() with a default
// throws on anything but an object. Callers then see such a body as one with its keys missing.
json body_of(const httplib::Request& request) {
  json body = json::parse(request.body, nullptr, false);
  return body.is_object() ? body : json::object();
}

// page_number and page_size of the query (defaults 1 and `size`), each at least 1.
std::pair<long long, long long> paging(const httplib::Request& request, long long size) {
  // Text that is not a number, or is too large for long long, makes stoll throw and gives the
  // fallback; 0 and negative numbers are raised to 1. So page_number=abc and page_number=-3 both
  // read page 1.
  auto number = [&](const char* name, long long fallback) {
    if (!request.has_param(name)) return fallback;
    try {
      return std::max(1LL, std::stoll(request.get_param_value(name)));
    } catch (...) {
      return fallback;
    }
  };
  return {number("page_number", 1), number("page_size", size)};
}

// Pages count from 1. With 23 items and size 10, page 3 covers indexes 20 to 22, and page 4 has an
// empty list but still reports total_count 23. The caller supplies the items already newest first.
template <typename T, typename F>
json page_of(const std::vector<T>& newest_first, long long page, long long size, F to_json) {
  json items = json::array();
  for (long long i = (page - 1) * size; i < page * size && i < static_cast<long long>(newest_first.size()); ++i) {
    items.push_back(to_json(newest_first[static_cast<size_t>(i)]));
  }
  return {{"page_number", page}, {"page_size", size}, {"total_count", newest_first.size()}, {"list", items}};
}

// Moves the generic "list" array under the name each route uses. The key passed in must not be
// "list" itself, since that entry is erased at the end.
json renamed(json page, const char* list_key) {
  page[list_key] = std::move(page["list"]);
  page.erase("list");
  return page;
}

// The order number goes into the markup unescaped, relying on the /pay/ route pattern, which
// admits only letters, digits, _ and -. The script reads it back from the span to build the
// control's address, and the buttons send statuses 1 to 4.
std::string cashier_page(const std::string& order_no) {
  return R"HTML(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>收银台</title>
<style>body{font:14px sans-serif;margin:24px;text-align:center}button{margin:6px;padding:8px 16px}</style>
</head><body>
<h1>收银台</h1><p>订单 <span id="order">)HTML" +
         order_no + R"HTML(</span></p>
<button data-status="1">pay</button><button data-status="2">complete</button>
<button data-status="3">fail</button><button data-status="4">close</button>
<script>
document.querySelectorAll("button").forEach(function (button) {
  button.addEventListener("click", function () {
    fetch("/__stub/orders/" + encodeURIComponent(document.getElementById("order").textContent) + "/status", {
      method: "POST", body: JSON.stringify({ status: Number(button.dataset.status) })
    });
  });
});
</script></body></html>)HTML";
}

}  // namespace

// The mutex guards every member except accounts_, which is set once at construction. Where both
// locks are needed, the account lock comes first.
class BillingState {
 public:
  explicit BillingState(std::shared_ptr<AccountState> accounts) : accounts_(std::move(accounts)) {}

  void reset() {
    std::lock_guard lock(mutex_);
    orders_.clear();
    ledgers_.clear();
    redeemed_.clear();
    // Numbering restarts too, so the first order after a reset is O1001 again. Wallets are not
    // touched here, as the account state owns them.
    next_order_ = 1001;
    bare_redemptions_ = false;
  }

  void ledger(const httplib::Request& request, httplib::Response& response) {
    with_user(request, response, [&](const std::string& phone, UserCredits&) {
      const auto [page, size] = paging(request, 10);
      answer_json(response, 200, renamed(page_of(ledger_of(phone), page, size, [](const LedgerEntry& e) {
                                           return json{{"type", e.type}, {"credits", e.credits}, {"created_at", e.created_at}};
                                         }),
                                         "entries")
                                     .dump());
    });
  }

  void benefit_packages(const httplib::Request& request, httplib::Response& response) {
    with_user(request, response, [&](const std::string&, UserCredits&) {
      const auto [page, size] = paging(request, 100);
      // The same two packages for every signed-in user, unrelated to the wallet. Their expiry
      // times use the two different time forms, so a client meets both.
      const std::vector<json> packages = {
          {{"credits", 1500}, {"used_credits", 500}, {"total_credits", 2000}, {"expires_at", "2027-01-01 00:00:00"}},
          {{"credits", 0}, {"used_credits", 200}, {"total_credits", 200}, {"expires_at", "2026.01.01 00:00"}},
      };
      answer_json(response, 200, renamed(page_of(packages, page, size, [](const json& p) { return p; }), "items").dump());
    });
  }

  void redemptions(const httplib::Request& request, httplib::Response& response) {
    with_user(request, response, [&](const std::string& phone, UserCredits&) {
      const auto [page, size] = paging(request, 10);
      std::vector<json> records;
      // Redemptions are appended as they happen, so they are walked backwards to give page_of its
      // newest-first order.
      for (auto it = redeemed_[phone].rbegin(); it != redeemed_[phone].rend(); ++it) records.push_back(*it);
      answer_json(response, 200, renamed(page_of(records, page, size, [](const json& r) { return r; }), "redemption_records").dump());
    });
  }

  void redeem(const httplib::Request& request, httplib::Response& response) {
    const std::string code = body_of(request).value("code", std::string());
    with_user(request, response, [&](const std::string& phone, UserCredits& wallet) {
      auto gift = kGiftCodes.find(code);
      // Looks only at this phone's redemptions: two users can each redeem GIFT-100 once. An
      // unknown or empty code is not in kGiftCodes and fails the same check with the other
      // message.
      const bool used = std::any_of(redeemed_[phone].begin(), redeemed_[phone].end(),
                                    [&](const json& r) { return r["code"] == code; });
      if (gift == kGiftCodes.end() || used) {
        answer_error(response, 400, used ? "兑换码已使用" : "兑换码无效", "INVALID_CODE", "code");
        return;
      }
      // Both totals rise together; a wallet at the default 2000 ends at 2100 credits and 2100
      // total after GIFT-100.
      wallet.credits += gift->second;
      wallet.total_credits += gift->second;
      redeemed_[phone].push_back({{"code", code}, {"credits", gift->second}});
      ledger_of(phone).insert(ledger_of(phone).begin(), {"兑换码兑换", gift->second, beijing_now(false)});
      // In bare mode the answer is just {}, though the wallet, redemption record and ledger have
      // already changed.
      json answer = json::object();
      if (!bare_redemptions_) {
        answer = {{"redeemed_credits", gift->second}, {"credits", wallet.credits}, {"balance", wallet.credits}};
      }
      answer_json(response, 200, answer.dump());
    });
  }

  void confirm_upgrade(const httplib::Request& request, httplib::Response& response) {
    with_user(request, response, [&](const std::string&, UserCredits& wallet) {
      wallet.credit_upgrade_confirmed = true;
      answer_json(response, 200, "{}");
    });
  }

  void create_order(const httplib::Request& request, httplib::Response& response) {
    const json body = body_of(request);
    // A missing product_id becomes 0, which is no key of kProducts, so it ends in the
    // INVALID_PRODUCT answer.
    const int product_id = body.value("product_id", 0);
    // Built from the Host header so that the payment link leads back through the address the
    // client used to reach this server.
    const std::string origin = "http://" + request.get_header_value("Host");
    with_user(request, response, [&](const std::string& phone, UserCredits& wallet) {
      auto product = kProducts.find(product_id);
      if (product == kProducts.end()) {
        answer_error(response, 400, "商品不存在", "INVALID_PRODUCT", "product_id");
        return;
      }
      Order order;
      order.order_no = "O" + std::to_string(next_order_++);
      order.phone = phone;
      order.product_name = product->second.name;
      order.price = product->second.price;
      // The discount flag is read here but cleared only when an order completes, so several orders
      // created before the first completion all get the first-purchase price.
      order.payable = wallet.is_first_purchase_discount ? product->second.first_price : product->second.price;
      order.credits = product->second.credits;
      orders_.push_back(order);
      answer_json(response, 200,
                  json{{"order_no", order.order_no},
                       {"payment_url", origin + "/pay/" + order.order_no},
                       {"product_name", order.product_name},
                       {"price", order.price},
                       {"payable_amount", order.payable},
                       {"discount_amount", order.price - order.payable},
                       {"total_koin", order.credits}}
                      .dump());
    });
  }

  void list_orders(const httplib::Request& request, httplib::Response& response) {
    with_user(request, response, [&](const std::string& phone, UserCredits&) {
      const auto [page, size] = paging(request, 10);
      std::vector<Order> mine;
      // Orders of all users share one vector in creation order; walking it backwards and filtering
      // by phone gives this user's orders newest first, and total_count covers only those.
      for (auto it = orders_.rbegin(); it != orders_.rend(); ++it) {
        if (it->phone == phone) mine.push_back(*it);
      }
      json answer = renamed(page_of(mine, page, size, [](const Order& o) {
                              return json{{"order_no", o.order_no},     {"product_name", o.product_name},
                                          {"total_koin", o.credits},    {"paid_amount", o.payable},
                                          {"status", o.status},
                                          {"paid_at", o.paid_at.empty() ? json(nullptr) : json(o.paid_at)}};
                            }),
                            "orders");
      answer.erase("page_size");  // the service leaves it out of order pages
      answer_json(response, 200, answer.dump());
    });
  }

  void get_order(const httplib::Request& request, httplib::Response& response) {
    const std::string order_no = request.matches[1];
    with_user(request, response, [&](const std::string& phone, UserCredits&) {
      for (const Order& order : orders_) {
        // Another user's order gets the same 404 as an unknown number, so the answer does not
        // reveal that it exists.
        if (order.order_no == order_no && order.phone == phone) {
          answer_json(response, 200, json{{"order_no", order.order_no}, {"status", order.status}}.dump());
          return;
        }
      }
      answer_error(response, 404, "订单不存在", "ORDER_NOT_FOUND");
    });
  }

  void referrals(const httplib::Request& request, httplib::Response& response) {
    with_user(request, response, [&](const std::string&, UserCredits&) {
      answer_json(response, 200,
                  json{{"referral_code", "ABC123"},
                       {"invitee_count", 1},
                       {"reward_credits", 2000},
                       {"referral_records", {{{"mobile_phone", "139****0000"}, {"invited_at", "2026-03-01 09:05:00"}}}}}
                      .dump());
    });
  }

  // Needs no sign-in and does not look the order up: an unknown number still gets a page, and its
  // buttons then receive 404 from the status control.
  void cashier(const httplib::Request& request, httplib::Response& response) {
    response.set_content(cashier_page(request.matches[1]), "text/html; charset=utf-8");
  }

  // Moves an order; completing it credits its user once.
  void set_status(const httplib::Request& request, httplib::Response& response) {
    const std::string order_no = request.matches[1];
    const json body = body_of(request);
    if (!body.contains("status") || !body["status"].is_number_integer()) {
      answer_error(response, 400, "status must be a number", "BAD_STATUS");
      return;
    }
    const int status = body["status"];
    // Copied out under the lock because the order pointer must not be used after it is released: a
    // new order may make the vector reallocate.
    std::string phone;
    long long credits = 0;
    bool credit = false;
    {
      // This block must end before the wallet is touched. Waiting for the account lock while
      // holding this mutex would reverse the order the signed-in routes use, and the two could
      // deadlock.
      std::lock_guard lock(mutex_);
      Order* order = find(order_no);
      if (!order) {
        answer_error(response, 404, "no such order", "ORDER_NOT_FOUND");
        return;
      }
      order->status = status;
      // Only the first payment sets the time: going from 1 to 2 keeps the time of 1, and a later 3
      // or 4 leaves it in place.
      if ((status == 1 || status == 2) && order->paid_at.empty()) order->paid_at = beijing_now(false);
      credit = status == 2 && !order->credited;
      // Marked in the same locked section as the check, so of two simultaneous completions only
      // one goes on to credit the user.
      if (credit) order->credited = true;
      phone = order->phone;
      credits = order->credits;
    }
    if (credit) {
      // The qualified name is needed because the member with_user hides the free function. The
      // account lock is held during the callback, so taking the mutex inside follows the usual
      // order.
      dravnel::service_sim::with_user(*accounts_, phone, [&](UserCredits& wallet) {
        wallet.credits += credits;
        wallet.total_credits += credits;
        wallet.is_first_purchase_discount = false;
        std::lock_guard lock(mutex_);
        ledger_of(phone).insert(ledger_of(phone).begin(), {"充值", credits, beijing_now(true)});
      });
    }
    response.status = 204;
  }

  void settings(const httplib::Request& request, httplib::Response& response) {
    const json body = body_of(request);
    std::lock_guard lock(mutex_);
    // The string "bare" turns bare answers on and any other string turns them off; a missing or
    // non-string value leaves the mode as it was. The answer is 204 in each case.
    if (body.contains("redemption_answer") && body["redemption_answer"].is_string()) {
      bare_redemptions_ = body["redemption_answer"] == "bare";
    }
    response.status = 204;
  }

 private:
  // Runs `use` with the signed-in user (account lock) and this state's lock, in that order.
  template <typename F>
  void with_user(const httplib::Request& request, httplib::Response& response, F use) {
    // Without a live access token the callback never runs and the 401 is already in the response,
    // so handlers need no check of their own.
    with_signed_in_user(*accounts_, request, response, [&](const std::string& phone, UserCredits& wallet) {
      std::lock_guard lock(mutex_);
      use(phone, wallet);
    });
  }

  // A user's ledger, newest first, begun with two entries in both time forms; callers hold the lock.
  std::vector<LedgerEntry>& ledger_of(const std::string& phone) {
    // try_emplace reports whether the phone is new, so the starting entries are added once, on
    // first use by either a read or a write. After a reset they appear afresh.
    auto [it, added] = ledgers_.try_emplace(phone);
    if (added) {
      it->second = {{"任务消耗", -35, "2026-03-02 10:00:00"}, {"注册赠送", 2000, "2026.03.01 09:05"}};
    }
    return it->second;
  }

  // Callers hold the lock for as long as they use the pointer, which points into orders_; null
  // means no such order.
  Order* find(const std::string& order_no) {
    for (Order& order : orders_) {
      if (order.order_no == order_no) return &order;
    }
    return nullptr;
  }

  std::shared_ptr<AccountState> accounts_;
  std::mutex mutex_;
  std::vector<Order> orders_;
  std::map<std::string, std::vector<LedgerEntry>> ledgers_;
  std::map<std::string, std::vector<json>> redeemed_;
  long long next_order_ = 1001;
  bool bare_redemptions_ = false;
};

std::shared_ptr<BillingState> add_billing_routes(StubControl& stub, std::shared_ptr<AccountState> accounts) {
  // Each handler captures the shared pointer, so the state lives as long as the routes do, even if
  // the caller drops the returned one.
  auto state = std::make_shared<BillingState>(std::move(accounts));
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  stub.get("/api/credits/ledger", [state](Req q, Res r) { state->ledger(q, r); });
  stub.get("/api/credits/benefit-packages", [state](Req q, Res r) { state->benefit_packages(q, r); });
  stub.get("/api/credits/redemptions", [state](Req q, Res r) { state->redemptions(q, r); });
  stub.post("/api/credits/redemptions", [state](Req q, Res r) { state->redeem(q, r); });
  stub.post("/api/users/credit-upgrade-confirmation", [state](Req q, Res r) { state->confirm_upgrade(q, r); });
  stub.post("/api/orders", [state](Req q, Res r) { state->create_order(q, r); });
  stub.get("/api/orders", [state](Req q, Res r) { state->list_orders(q, r); });
  // The handler reads the order number from matches[1], so the pattern must keep it as the first
  // capture group; the same holds for the /pay/ and status routes.
  stub.get(R"(/api/orders/([^/]+))", [state](Req q, Res r) { state->get_order(q, r); });
  stub.get("/api/referrals", [state](Req q, Res r) { state->referrals(q, r); });
  stub.get(R"(/pay/([A-Za-z0-9_-]+))", [state](Req q, Res r) { state->cashier(q, r); });
  stub.control("POST", R"(/__stub/orders/([^/]+)/status)", [state](Req q, Res r) { state->set_status(q, r); });
  stub.control("POST", "/__stub/billing", [state](Req q, Res r) { state->settings(q, r); });
  stub.on_reset([state] { state->reset(); });
  return state;
}

}  // namespace dravnel::service_sim
