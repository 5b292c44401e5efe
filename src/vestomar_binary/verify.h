#pragma once
// Checking that the located agent executable is the version this application speaks with:
// "<exe> --version" must exit with status 0 and print "0.8.12", alone or after "vestomar-cli " or
// "vestomar ". Both output pipes are read while the check waits, so a program that prints more
// than a pipe holds is not mistaken for one that hangs.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::vestomar_binary {

inline constexpr std::string_view kExpectedVersion = "0.8.12";
inline constexpr std::string_view kVersionArg = "--version";

inline constexpr std::string_view kVerifyFailed = "Failed to verify bundled vestomar binary at {}: {}";
inline constexpr std::string_view kBinaryMissing = "binary does not exist";
inline constexpr std::string_view kSpawnFailed = "spawn failed: {}";
inline constexpr std::string_view kWaitFailed = "wait failed: {}";
inline constexpr std::string_view kTimedOut = "`--version` timed out after {}s";
inline constexpr std::string_view kReadOutputFailed = "read output failed: {}";
inline constexpr std::string_view kExitedWithStatus = "`--version` exited with status {}";
inline constexpr std::string_view kExitedWithStatusText = "`--version` exited with status {}: {}";
inline constexpr std::string_view kUnrecognizedVersion = "unrecognized version output";
inline constexpr std::string_view kVersionMismatch =
    "Bundled vestomar version mismatch: got v{}, expected v{}";

struct VerifySettings {
  std::chrono::milliseconds time_limit{10'000};
  std::chrono::milliseconds poll_interval{100};
};

// The version in the trimmed standard output of `--version`, or kUnrecognizedVersion.
Result<std::string> parse_version_output(std::string_view stdout_text);

// Runs the check; on success logs "[vestomar_binary] Using bundled {path} (v{version})" and
// returns the version. Failures read "Failed to verify bundled vestomar binary at {path}: ...".
Result<std::string> verify_bundled_binary(const std::filesystem::path& path,
                                          const VerifySettings& settings = {});

}  // namespace dravnel::vestomar_binary
