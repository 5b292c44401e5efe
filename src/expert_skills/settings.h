#pragma once
// The limits and time-outs of the Skills preparation, in one object so that tests can shrink
// them and let the local service stand-in speak plain HTTP on the loopback address.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "expert_skills/archive.h"

namespace dravnel::expert_skills {

struct DownloadSettings {
  // Total time of one request, body included.
  std::chrono::milliseconds timeout{60'000};
  std::uint64_t max_package_bytes = 64ull << 20;           // declared and received, one package
  std::uint64_t max_expert_download_bytes = 256ull << 20;  // all packages of one expert
  // Lets "http" through for hosts on the loopback address (tests, the service stand-in); every
  // other URL still has to be "https".
  bool allow_loopback_http = false;
};

struct SkillsSettings {
  DownloadSettings download;
  ArchiveLimits archive;
  std::size_t max_package_urls = 64;                        // per expert
  std::uint64_t max_expert_unpacked_bytes = 256ull << 20;  // all packages of one expert
  std::size_t max_expert_files = 8192;                      // all packages of one expert
};

}  // namespace dravnel::expert_skills
