#pragma once
// The crash-report client's side for the web page: the page's breadcrumbs are kept (the newest
// ones, bounded) and its crash envelopes are checked and handed to the sender, which posts them
// to the same crash-report service as the back end's own reports. Nothing malformed is kept or
// sent: each refusal has its own text.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::crash_reporter {

inline constexpr std::size_t kMaxPageBreadcrumbs = 100;
inline constexpr std::size_t kMaxBreadcrumbBytes = 16 * 1024;
inline constexpr std::size_t kMaxEnvelopeBytes = 1024 * 1024;

inline constexpr std::string_view kBreadcrumbNotObject = "breadcrumb must be an object";
inline constexpr std::string_view kBreadcrumbTooLarge = "breadcrumb is too large";
inline constexpr std::string_view kEnvelopeNotText = "envelope must be a string";
inline constexpr std::string_view kEnvelopeTooLarge = "envelope is too large";
inline constexpr std::string_view kNotAnEnvelope = "not a crash envelope";

// An envelope: a header line holding a JSON object, then items, each a header line holding a
// JSON object with a string "type" (and, with a "length", exactly that many payload bytes),
// followed by its payload line. At least one item.
Status check_envelope(std::string_view envelope);

struct CrashClientSettings;

class PageReportClient {
 public:
  using Send = std::function<Status(const std::string& envelope)>;
  // Hands each kept breadcrumb (as JSON text) on, so that native crash reports carry it too.
  using HandOver = std::function<void(const std::string& breadcrumb_json)>;
  explicit PageReportClient(Send send, std::size_t max_breadcrumbs = kMaxPageBreadcrumbs,
                            HandOver hand_over = nullptr);

  Status add_breadcrumb(const Json& breadcrumb);
  // Checks the envelope, then sends it; the sender's failure is the answer.
  Status send_envelope(const Json& envelope);
  std::vector<Json> breadcrumbs() const;

 private:
  Send send_;
  std::size_t max_breadcrumbs_;
  HandOver hand_over_;
  mutable std::mutex mutex_;
  std::deque<Json> breadcrumbs_;
};

// The sender of the running application: posts to the crash-report service of the process's
// crash settings (the same as the back end's reports); none configured: envelopes are dropped
// after their check.
PageReportClient::Send page_envelope_sender(const CrashClientSettings& settings);

}  // namespace dravnel::crash_reporter
