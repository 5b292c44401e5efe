/*
 * Carries out the hot-swap commands the page can call, working on one shared HotswapState. A check
 * asks the resolver for a manifest, decides whether to offer it and stores the outcome as the
 * pending manifest. Download, apply and activate start from that pending manifest, so they fail
 * until a check has stored an offer. The remaining commands read or change the runtime settings,
 * report the current version, roll back or confirm readiness. A dispatcher maps command names to
 * these functions and brings their results to one JSON form.
 */
#include "hotswap/commands.h"

#include <algorithm>

#include "hotswap/activation.h"
#include "hotswap/events.h"
#include "hotswap/semver.h"
#include "hotswap/updater.h"
#include "utils/log.h"

namespace dravnel::hotswap {
namespace {

constexpr std::string_view kLogTarget = "dravnel::hotswap::updater";

OrderedJson or_null(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

// The result has the same six keys whether or not there is an update; what is unknown is null.
// With no manifest, "available" is false and the other five are null.
OrderedJson check_result(const std::optional<HotswapManifest>& m) {
  OrderedJson out = OrderedJson::object();
  out["available"] = m.has_value();
  out["version"] = m ? OrderedJson(m->version) : OrderedJson(nullptr);
  out["sequence"] = m ? OrderedJson(m->sequence) : OrderedJson(nullptr);
  out["notes"] = m ? or_null(m->notes) : OrderedJson(nullptr);
  // A manifest that says false gives false here, while one that does not mention the field gives
  // null, so the page can tell the two apart.
  out["mandatory"] = m && m->mandatory ? OrderedJson(*m->mandatory) : OrderedJson(nullptr);
  out["bundle_size"] = m && m->bundle_size ? OrderedJson(*m->bundle_size) : OrderedJson(nullptr);
  return out;
}

// Hands out a copy, so a command goes on with the same manifest even if another check replaces the
// pending one meanwhile. An empty slot becomes NoPending.
HsResult<HotswapManifest> pending_copy(HotswapState& state) {
  auto pending = HS_TRY(state.pending_manifest.get());
  if (!pending) return hs_fail(ErrorKind::NoPending);
  return *pending;
}

// The outcome of a manifest: offered, or nothing (too old a binary, not newer, rolled back before).
HsResult<std::optional<HotswapManifest>> decide(HotswapState& state, HotswapManifest manifest,
                                                std::uint64_t current_sequence) {
  // Both versions are parsed before anything is compared, so an unreadable one is an error even
  // when the sequence would have ruled the manifest out anyway.
  auto min = parse_semver(manifest.min_binary_version);
  if (!min) return hs_fail(ErrorKind::Version, "invalid min_binary_version: " + min.error());
  auto binary = parse_semver(state.binary_version);
  if (!binary) return hs_fail(ErrorKind::Version, "invalid binary version: " + binary.error());
  // An equal version is enough: binary 1.3.0 meets a minimum of 1.3.0, while 1.2.9 does not. Too
  // old a binary is a normal "no update", not an error.
  if (*binary < *min) {
    log::warn(kLogTarget, "[hotswap] Seq {} requires binary >= {}, current binary is {}. Skipping.",
              manifest.sequence, manifest.min_binary_version, state.binary_version);
    return std::nullopt;
  }
  // An equal sequence is the bundle already current, so with 7 current a manifest needs at least
  // 8.
  if (manifest.sequence <= current_sequence) {
    log::info(kLogTarget, "[hotswap] Manifest sequence {} is not newer than current {}", manifest.sequence,
              current_sequence);
    return std::nullopt;
  }
  // The sequence comparison cannot catch this case: after going back from 6 to 5, sequence 6
  // counts as newer again and would be offered once more.
  if (rolled_back_sequences(state.base_dir).contains(manifest.sequence)) {
    log::warn(kLogTarget, "[hotswap] Seq {} was rolled back before and is not offered again.", manifest.sequence);
    return std::nullopt;
  }
  log::info(kLogTarget, "[hotswap] Update available: seq {} -> {} (v{}, requires binary >= {})", current_sequence,
            manifest.sequence, manifest.version, manifest.min_binary_version);
  return std::optional(std::move(manifest));
}

}  // namespace

bool is_hotswap_command(std::string_view name) {
  return std::find(kCommandNames.begin(), kCommandNames.end(), name) != kCommandNames.end();
}

// Settings are gathered first, so a failure to read them returns before "check-start" is sent. A
// resolver failure is both sent as an event and returned, and it leaves an earlier pending
// manifest in place.
HsResult<OrderedJson> hotswap_check(HotswapState& state) {
  UpdateCheckContext context;
  context.binary_version = state.binary_version;
  context.current_sequence = HS_TRY(state.current_sequence.get());
  context.channel = HS_TRY(state.runtime_channel.get());
  context.headers = HS_TRY(state.runtime_headers.get());
  context.endpoint = HS_TRY(state.runtime_endpoint.get());

  emit_lifecycle(state.events.get(), {"check-start"});
  auto answer = state.resolver->check_for_update(context);
  if (!answer) {
    emit_lifecycle(state.events.get(), {"check-error", std::nullopt, std::nullopt, answer.error().message()});
    return std::unexpected(std::move(answer).error());
  }
  std::optional<HotswapManifest> outcome;
  // An empty answer from the resolver skips the decision and leaves the outcome empty, the same
  // result as a manifest that was turned down.
  if (*answer) outcome = HS_TRY(decide(state, std::move(**answer), context.current_sequence));
  if (outcome) {
    emit_lifecycle(state.events.get(), {"check-complete", outcome->version, outcome->sequence, std::nullopt});
  } else {
    emit_lifecycle(state.events.get(), {"check-complete"});
  }
  // Stored even when empty: a check that finds nothing withdraws an earlier offer, and a download
  // after it fails with NoPending.
  HS_TRY(state.pending_manifest.set(outcome));
  return check_result(outcome);
}

// Leaves the manifest pending, so that hotswap_activate can find the bundle later by its sequence.
HsResult<std::string> hotswap_download(HotswapState& state) {
  auto manifest = HS_TRY(pending_copy(state));
  auto headers = HS_TRY(state.runtime_headers.get());
  HS_TRY(download_bundle(state, manifest, headers));
  return manifest.version;
}

// Download and activation in one call; the directory comes straight from the download, so the
// existence test of hotswap_activate is not needed.
HsResult<std::string> hotswap_apply(HotswapState& state) {
  auto manifest = HS_TRY(pending_copy(state));
  auto headers = HS_TRY(state.runtime_headers.get());
  auto dir = HS_TRY(download_bundle(state, manifest, headers));
  return activate(state, manifest, dir);
}

HsResult<std::string> hotswap_activate(HotswapState& state) {
  auto manifest = HS_TRY(pending_copy(state));
  // The directory is worked out from the pending sequence alone, with no record of an earlier
  // download. If it cannot be examined, is_directory gives false and the answer is the same as for
  // a missing one.
  const auto dir = version_dir(state.base_dir, manifest.sequence);
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return hs_fail(ErrorKind::Config, std::string(kNotDownloadedYet));
  return activate(state, manifest, dir);
}

// Changes just the settings given. Channel, endpoint and headers are applied in that order without
// undoing: a refused endpoint leaves the new channel set and the headers untouched. Values of
// another type are ignored without an error.
HsStatus hotswap_configure(HotswapState& state, const Json& args) {
  // Absent, null and non-object arguments all give nullptr, meaning "leave as it is"; a null
  // channel or endpoint therefore does not clear the stored one. The pointer refers into args.
  auto member = [&args](std::string_view key) -> const Json* {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() || it->is_null() ? nullptr : &*it;
  };
  if (const Json* channel = member("channel"); channel && channel->is_string())
    HS_TRY(state.runtime_channel.set(channel->get<std::string>()));
  if (const Json* endpoint = member("endpoint"); endpoint && endpoint->is_string()) {
    const auto text = endpoint->get<std::string>();
    // Must come before the set, so that a refused URL does not replace the endpoint in use.
    HS_TRY(check_secure_url(text, state.require_https));
    HS_TRY(state.runtime_endpoint.set(text));
  }
  if (const Json* headers = member("headers"); headers && headers->is_object()) {
    // Merges into the existing headers inside one access to the map. {"A": null, "B": "x"} removes
    // A, sets B and keeps the rest.
    HS_TRY(state.runtime_headers.with([headers](HeaderMap& map) {
      for (const auto& [name, value] : headers->items()) {
        if (value.is_null()) {
          map.erase(name);
        } else if (value.is_string()) {
          map[name] = value.get<std::string>();
        }
      }
    }));
  }
  return {};
}

HsResult<OrderedJson> hotswap_get_config(HotswapState& state) {
  auto channel = HS_TRY(state.runtime_channel.get());
  auto endpoint = HS_TRY(state.runtime_endpoint.get());
  auto headers = HS_TRY(state.runtime_headers.get());
  OrderedJson out = OrderedJson::object();
  out["channel"] = or_null(channel);
  out["endpoint"] = or_null(endpoint);
  // Set explicitly so that having no headers gives {} and not null.
  out["headers"] = OrderedJson::object();
  for (const auto& [name, value] : headers) out["headers"][name] = value;
  return out;
}

HsResult<OrderedJson> hotswap_current_version(HotswapState& state) {
  auto version = HS_TRY(state.current_version.get());
  auto sequence = HS_TRY(state.current_sequence.get());
  // The last value tells whether a version is recorded as current.
  return version_info_json({version, sequence, state.binary_version, version.has_value()});
}

// The two adapters give the string and status results the JSON form of the others: a string
// becomes a JSON string, plain success becomes null, and errors pass through unchanged.
std::optional<HsResult<OrderedJson>> run_hotswap_command(HotswapState& state, std::string_view name,
                                                         const Json& args) {
  auto text = [](HsResult<std::string> r) -> HsResult<OrderedJson> {
    if (!r) return std::unexpected(std::move(r).error());
    return OrderedJson(*r);
  };
  auto null_on_ok = [](HsStatus s) -> HsResult<OrderedJson> {
    if (!s) return std::unexpected(std::move(s).error());
    return OrderedJson(nullptr);
  };
  if (name == "hotswap_check") return hotswap_check(state);
  if (name == "hotswap_download") return text(hotswap_download(state));
  if (name == "hotswap_apply") return text(hotswap_apply(state));
  if (name == "hotswap_activate") return text(hotswap_activate(state));
  if (name == "hotswap_rollback") {
    // Rollback answers with version information, so it goes through neither adapter.
    auto info = rollback_on_request(state);
    if (!info) return std::unexpected(std::move(info).error());
    return version_info_json(*info);
  }
  if (name == "hotswap_configure") return null_on_ok(hotswap_configure(state, args));
  if (name == "hotswap_get_config") return hotswap_get_config(state);
  if (name == "hotswap_current_version") return hotswap_current_version(state);
  if (name == "hotswap_notify_ready") return null_on_ok(confirm_ready(state));
  return std::nullopt;
}

}  // namespace dravnel::hotswap
