#pragma once
// What hot swap tells the page: "hotswap://lifecycle" {event, version?, sequence?, error?} (absent
// members left out, never null) and "hotswap://download-progress" {downloaded, total|null}.
// Sending never fails for the caller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_sink.h"

namespace dravnel::hotswap {

inline constexpr std::string_view kLifecycleEvent = "hotswap://lifecycle";
inline constexpr std::string_view kDownloadProgressEvent = "hotswap://download-progress";

struct LifecycleEvent {
  std::string_view event;  // "check-start", "check-complete", "check-error", "download-start", …
  std::optional<std::string> version;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string> error;
};

OrderedJson lifecycle_payload(const LifecycleEvent& e);
void emit_lifecycle(platform::EventSink* sink, const LifecycleEvent& e);
void emit_download_progress(platform::EventSink* sink, std::uint64_t downloaded,
                            std::optional<std::uint64_t> total);

}  // namespace dravnel::hotswap
