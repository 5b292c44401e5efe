/*
 * Changes which bundle is served by keeping two things in step: the store on disk, where the
 * current pointer names a version directory, and the running state with its sequence, version and
 * live directory. Activation and rollback change the store first, under store_mutex, then the
 * state, and emit their event last. Confirmation marks the running version's metadata, which lets
 * it serve as a rollback target later. Sequence 0 stands for the built-in files.
 */
#include "hotswap/activation.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "hotswap/events.h"
#include "hotswap/updater.h"
#include "utils/log.h"
#include "utils/os_error.h"
#include "utils/text.h"

namespace dravnel::hotswap {
namespace {

constexpr std::string_view kUpdaterTarget = "dravnel::hotswap::updater";
constexpr std::string_view kCommandsTarget = "dravnel::hotswap::commands";

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

void remember_rolled_back(const std::filesystem::path& base, std::uint64_t sequence) {
  auto known = rolled_back_sequences(base);
  // A sequence already in the set needs no rewrite. Otherwise the whole list is written again in
  // ascending order: 3 and 5 with a new 4 give [3,4,5].
  if (!known.insert(sequence).second) return;
  Json list = Json::array();
  for (auto s : known) list.push_back(s);
  // A failed write is only logged, so the rollback itself still goes on.
  if (auto written = write_file_atomically(base / kRolledBackName, list.dump(), 0600); !written)
    log::error(kUpdaterTarget, "[hotswap] Failed to remember rolled-back seq {}: {}", sequence,
               written.error().message());
}

void set_live_dir(LiveDir& live, std::optional<std::filesystem::path> dir) {
  std::unique_lock lock(live.mutex);
  // Once `marked` is set the live directory stays as it is; the flag is checked under the same
  // lock as the change.
  if (!live.marked) live.dir = std::move(dir);
}

}  // namespace

OrderedJson version_info_json(const HotswapVersionInfo& info) {
  OrderedJson out = OrderedJson::object();
  out["version"] = info.version ? OrderedJson(*info.version) : OrderedJson(nullptr);
  out["sequence"] = info.sequence;
  out["binary_version"] = info.binary_version;
  out["active"] = info.active;
  return out;
}

bool should_discard(BinaryCachePolicy policy, const SemVer& app_version, const HotswapMeta& meta) {
  if (policy != BinaryCachePolicy::DiscardOnUpgrade) return false;
  auto min = parse_semver(meta.min_binary_version);
  // With a minimum of 1.2.0, application 1.2.0 keeps the bundle and 1.3.0 discards it. A minimum
  // that doesn't parse keeps it too.
  return min && app_version > *min;
}

bool should_roll_back(const ConfirmationPolicy& policy, const HotswapMeta& meta) {
  if (policy.kind == ConfirmationPolicy::Kind::SingleLaunch) return true;
  // With a maximum of 3, counts 0 to 2 keep the version and 3 rolls it back.
  return meta.unconfirmed_launch_count >= policy.max_unconfirmed_launches;
}

std::set<std::uint64_t> rolled_back_sequences(const std::filesystem::path& base) {
  std::set<std::uint64_t> out;
  auto text = read_small_file(base / kRolledBackName);
  if (!text) return out;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return out;
  // Elements that are not unsigned integers are skipped, and the rest of the list still counts.
  for (const auto& v : *parsed)
    if (v.is_number_unsigned()) out.insert(v.get<std::uint64_t>());
  return out;
}

// Takes no lock itself; rollback_on_request holds store_mutex around the call. Without a readable,
// valid pointer it returns before changing anything.
std::optional<HotswapMeta> rollback_to_previous(const std::filesystem::path& base, const RollbackSelector& selector) {
  auto text = read_small_file(base / kCurrentName);
  if (!text) return std::nullopt;
  auto name = validate_pointer(*text);
  if (!name) return std::nullopt;
  const auto abandoned = parse_seq_dir_name(*name);
  // Remembered before anything is deleted, so an interruption further down doesn't lose the
  // sequence.
  if (abandoned) remember_rolled_back(base, *abandoned);

  // The pointer goes before the directory, so that it doesn't name a tree that is being deleted. A
  // failure here is logged and the rollback continues.
  if (::unlink((base / kCurrentName).c_str()) != 0)
    log::warn(kUpdaterTarget, "[hotswap] Failed to remove current pointer during rollback: {}", os_error_text(errno));
  std::error_code ec;
  if (std::filesystem::exists(base / *name, ec)) {
    if (auto removed = remove_version_tree(base / *name); !removed)
      log::warn(kUpdaterTarget, "[hotswap] Failed to remove broken version dir {}: {}", *name, removed.error());
  }
  // Only confirmed versions are offered to the selector, so a rollback doesn't land on a bundle
  // that has yet to prove itself.
  const auto target = selector.select(abandoned, confirmed_only(read_candidates(list_versions(base))));
  if (target) {
    const auto dir = version_dir(base, *target);
    const auto dir_name = dir.filename().string();
    if (auto meta = read_meta(dir)) {
      // The name is written to a temporary file and then renamed over the pointer, so a reader
      // doesn't see a half-written name.
      const auto temp = base / "current.tmp";
      if (auto written = write_synced(temp, dir_name, 0644); !written) {
        log::error(kUpdaterTarget, "[hotswap] Failed to write rollback pointer for {}: {}", dir_name,
                   written.error().message());
        return std::nullopt;
      }
      if (auto moved = rename_synced(temp, base / kCurrentName); !moved) {
        log::error(kUpdaterTarget, "[hotswap] Failed to activate rollback pointer for {}: {}", dir_name,
                   moved.error().message());
        return std::nullopt;
      }
      log::info(kUpdaterTarget, "[hotswap] Rolled back to {}", dir_name);
      return std::move(*meta);
    }
  }
  log::info(kUpdaterTarget, "[hotswap] Rolled back to embedded assets (no valid previous version)");
  return std::nullopt;
}

std::optional<std::filesystem::path> confirmed_or_none(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return std::nullopt;
  auto meta = read_meta(*dir);
  if (meta && meta->confirmed) return dir;
  return std::nullopt;
}

// The setters run in turn and the first failure returns, leaving the earlier values set and the
// live directory unchanged.
HsStatus apply_version(HotswapState& state, const HotswapManifest& manifest) {
  HS_TRY(state.current_sequence.set(manifest.sequence));
  HS_TRY(state.current_version.set(manifest.version));
  HS_TRY(state.pending_manifest.set(std::nullopt));
  {
    std::unique_lock lock(state.live_dir->mutex);
    if (!state.live_dir->marked) {
      state.live_dir->dir = version_dir(state.base_dir, manifest.sequence);
      log::info(kCommandsTarget, "[hotswap] Live asset directory swapped to seq-{}.", manifest.sequence);
    }
  }
  log::info(kCommandsTarget, "[hotswap] Applied v{} (seq {}). Reload to serve new assets.", manifest.version,
            manifest.sequence);
  return {};
}

HsResult<std::string> activate(HotswapState& state, const HotswapManifest& manifest, const std::filesystem::path& dir) {
  {
    // One lock covers both the pointer and the cleanup, so confirm_ready and rollback_on_request
    // can't change the store between them. It is released before the running state is updated.
    std::lock_guard store(state.store_mutex);
    // If this fails, the function returns with the running state untouched and no event sent.
    HS_TRY(write_current_pointer(state.base_dir, dir));
    state.step("pointer-written");
    cleanup_old_versions(state.base_dir, *state.rollback_selector, *state.retention_selector);
    state.step("cleanup-done");
  }
  HS_TRY(apply_version(state, manifest));
  state.step("applied");
  emit_lifecycle(state.events.get(), {"apply", manifest.version, manifest.sequence, std::nullopt});
  return manifest.version;
}

HsStatus confirm_ready(HotswapState& state) {
  const auto sequence = HS_TRY(state.current_sequence.get());
  // Sequence 0 means the built-in files are running, so there is nothing to confirm.
  if (sequence == 0) return {};
  std::lock_guard store(state.store_mutex);
  const auto dir = version_dir(state.base_dir, sequence);
  auto meta = read_meta(dir);
  // A version without readable metadata counts as success, with no write and no event.
  if (!meta) return {};
  meta->confirmed = true;
  // The count restarts at zero, so earlier unconfirmed launches no longer count toward the
  // grace-period limit.
  meta->unconfirmed_launch_count = 0;
  HS_TRY(write_meta(dir, *meta));
  log::info(kCommandsTarget, "[hotswap] Sequence {} confirmed as ready", sequence);
  emit_lifecycle(state.events.get(), {"ready-confirmed", meta->version, sequence, std::nullopt});
  return {};
}

HsResult<HotswapVersionInfo> rollback_on_request(HotswapState& state) {
  std::optional<HotswapMeta> target;
  std::optional<std::filesystem::path> now_current;
  std::optional<HotswapMeta> now_meta;
  {
    std::lock_guard store(state.store_mutex);
    target = rollback_to_previous(state.base_dir, *state.rollback_selector);
    // The pointer is read again, so the sequence and the live directory follow what is on disk now
    // and not just the result of the rollback.
    now_current = resolve_current_pointer(state.base_dir);
    if (now_current) {
      if (auto meta = read_meta(*now_current)) now_meta = std::move(*meta);
    }
  }
  const std::uint64_t sequence = now_meta ? now_meta->sequence : 0;
  HS_TRY(state.current_sequence.set(sequence));
  std::optional<std::string> version = target ? std::optional(target->version) : std::nullopt;
  HS_TRY(state.current_version.set(version));
  // An empty now_current clears the live directory, unless it is marked.
  set_live_dir(*state.live_dir, now_current);
  emit_lifecycle(state.events.get(), {"rollback", version, now_meta ? std::optional(sequence) : std::nullopt, std::nullopt});
  // `active` is true only when the rollback reached an earlier version; falling back to the
  // built-in files gives false.
  return HotswapVersionInfo{version, sequence, state.binary_version, target.has_value()};
}

}  // namespace dravnel::hotswap
