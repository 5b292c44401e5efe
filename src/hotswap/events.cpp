/*
 * Builds the JSON payloads for lifecycle and download progress events and hands them to the sink,
 * doing nothing when there is no sink.
 */
#include "hotswap/events.h"

namespace dravnel::hotswap {

OrderedJson lifecycle_payload(const LifecycleEvent& e) {
  OrderedJson payload = OrderedJson::object();
  payload["event"] = e.event;
  // Missing details are left out, so "check-start" alone gives {"event": "check-start"}.
  if (e.version) payload["version"] = *e.version;
  if (e.sequence) payload["sequence"] = *e.sequence;
  if (e.error) payload["error"] = *e.error;
  return payload;
}

void emit_lifecycle(platform::EventSink* sink, const LifecycleEvent& e) {
  if (sink) sink->emit(kLifecycleEvent, lifecycle_payload(e));
}

void emit_download_progress(platform::EventSink* sink, std::uint64_t downloaded,
                            std::optional<std::uint64_t> total) {
  if (!sink) return;
  OrderedJson payload = OrderedJson::object();
  payload["downloaded"] = downloaded;
  // Unlike the optional lifecycle fields, an unknown total stays in the payload as null.
  payload["total"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
  sink->emit(kDownloadProgressEvent, payload);
}

}  // namespace dravnel::hotswap
