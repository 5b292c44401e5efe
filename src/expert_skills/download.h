#pragma once
// Skill package downloads: the URL rules and one HTTPS client per expert (libcurl) that never
// follows redirects, bounds each request's total time and holds the body in memory within the
// size limits.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "expert_skills/settings.h"
#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kInvalidSkillUrl = "Invalid skill URL";
inline constexpr std::string_view kUnsafeSkillUrl = "Unsafe skill URL";
inline constexpr std::string_view kDownloadFailed = "Skill download failed";
inline constexpr std::string_view kDownloadStatusFormat = "Skill download returned HTTP {}";
inline constexpr std::string_view kPackageTooLarge = "Skill package too large";
inline constexpr std::string_view kDownloadInterrupted = "Skill download interrupted";
inline constexpr std::string_view kExpertDownloadTooLarge = "Expert download exceeds size limit";

struct SkillUrl {
  std::string url;  // as parsed
  // The last path segment without a trailing ".zip"; none when that is empty.
  std::optional<std::string> package_name;
};

// Parses and checks a package URL: kInvalidSkillUrl when it does not parse; kUnsafeSkillUrl unless
// the scheme is "https" (or "http" to a loopback host when allowed), a host is present and there
// is no user name, password or fragment. A query is allowed.
Result<SkillUrl> check_skill_url(std::string_view text, bool allow_loopback_http = false);

class SkillHttpClient {
 public:
  static Result<std::unique_ptr<SkillHttpClient>> create(const DownloadSettings& settings);
  ~SkillHttpClient();
  SkillHttpClient(const SkillHttpClient&) = delete;
  SkillHttpClient& operator=(const SkillHttpClient&) = delete;

  // A plain GET with no added headers or credentials. `expert_downloaded` counts the bytes of
  // all packages of the expert so far, failed requests included.
  Result<std::string> get(const SkillUrl& url, std::uint64_t& expert_downloaded);

 private:
  SkillHttpClient(const DownloadSettings& settings, void* handle);
  DownloadSettings settings_;
  void* handle_;  // CURL*
};

}  // namespace dravnel::expert_skills
