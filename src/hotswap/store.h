#pragma once
// The version store on disk: <base>/seq-<n> per installed bundle, <base>/.tmp-seq-<n> while one is
// unpacked, and <base>/current naming the active one ("seq-12", no line break), replaced through
// <base>/current.tmp and a rename. Every path built here is the base joined with one name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hotswap/config.h"
#include "hotswap/error.h"
#include "hotswap/meta.h"
#include "utils/paths.h"

namespace dravnel::hotswap {

inline constexpr std::string_view kSeqPrefix = "seq-";
inline constexpr std::string_view kTempSeqPrefix = ".tmp-seq-";
inline constexpr std::string_view kCurrentName = "current";

// <data dir>/cn.dravnel/hotswap. Without a home directory the per-user runtime directory takes the
// data directory's place; never the shared /tmp, where another user could plant a bundle and a
// pointer before this one starts. nullopt when neither exists: no bundle is stored or served.
std::optional<std::filesystem::path> hotswap_base_dir(const paths::Environment& env = paths::Environment::process());

// "seq-" + a u64 written with digits only, one optional leading "+", leading zeros allowed.
std::optional<std::uint64_t> parse_seq_dir_name(std::string_view name);
// The trimmed pointer text when it is safe and well formed (not normalised: "seq-007" stays).
std::optional<std::string> validate_pointer(std::string_view text);
// The version directory "current" names, when that is a directory; never fails.
std::optional<std::filesystem::path> resolve_current_pointer(const std::filesystem::path& base);
// Makes "current" name `version_dir` (write "current.tmp", flush, rename).
HsStatus write_current_pointer(const std::filesystem::path& base,
                               const std::filesystem::path& version_dir);

struct VersionEntry {
  std::uint64_t sequence = 0;
  std::filesystem::path dir;
};
struct Candidate {
  std::uint64_t sequence = 0;
  std::filesystem::path dir;
  HotswapMeta meta;
};

// Real directories (a link is not a version) with a valid name, highest sequence first.
std::vector<VersionEntry> list_versions(const std::filesystem::path& base);
// The listed versions whose metadata reads, in the same order.
std::vector<Candidate> read_candidates(const std::vector<VersionEntry>& versions);
std::vector<Candidate> confirmed_only(const std::vector<Candidate>& candidates);

// `confirmed` is highest sequence first.
std::optional<std::uint64_t> select_rollback_target(RollbackPolicy policy,
                                                    std::optional<std::uint64_t> abandoned,
                                                    const std::vector<Candidate>& confirmed);
std::set<std::uint64_t> select_retained_versions(std::uint32_t max_retained_versions,
                                                 std::optional<std::uint64_t> current,
                                                 std::optional<std::uint64_t> target,
                                                 const std::vector<Candidate>& candidates);

// The two exchangeable rules, each one operation.
class RollbackSelector {
 public:
  virtual ~RollbackSelector() = default;
  virtual std::optional<std::uint64_t> select(std::optional<std::uint64_t> abandoned,
                                              const std::vector<Candidate>& confirmed) const = 0;
};
class RetentionSelector {
 public:
  virtual ~RetentionSelector() = default;
  virtual std::set<std::uint64_t> select(std::optional<std::uint64_t> current,
                                         std::optional<std::uint64_t> target,
                                         const std::vector<Candidate>& candidates) const = 0;
};
class PolicyRollbackSelector final : public RollbackSelector {
 public:
  explicit PolicyRollbackSelector(RollbackPolicy policy) : policy_(policy) {}
  std::optional<std::uint64_t> select(std::optional<std::uint64_t> abandoned,
                                      const std::vector<Candidate>& confirmed) const override {
    return select_rollback_target(policy_, abandoned, confirmed);
  }
 private:
  RollbackPolicy policy_;
};
class LimitRetentionSelector final : public RetentionSelector {
 public:
  explicit LimitRetentionSelector(std::uint32_t max_retained) : max_(max_retained) {}
  std::set<std::uint64_t> select(std::optional<std::uint64_t> current, std::optional<std::uint64_t> target,
                                 const std::vector<Candidate>& candidates) const override {
    return select_retained_versions(max_, current, target, candidates);
  }
 private:
  std::uint32_t max_;
};

// Removes the versions the retention rule does not keep and every ".tmp-seq-*" entry. Failures
// are only logged.
void cleanup_old_versions(const std::filesystem::path& base, const RollbackSelector& rollback,
                          const RetentionSelector& retention);

// Removes a version or temporary directory: a link is removed as a link, a directory with its
// content (links inside removed, never followed); anything else (a regular file) is left and the
// removal fails. The error is the OS error text.
Status remove_version_tree(const std::filesystem::path& path);

}  // namespace dravnel::hotswap
