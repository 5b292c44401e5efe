#pragma once
// The two text rules of the Skills files: the name rule for Skill names, expert ids and versions,
// and the path rule for archive entry names and manifest paths.
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kUnsafeArchivePath = "Unsafe skill archive path";
inline constexpr std::string_view kNonUtf8SkillPath = "Non UTF-8 skill path";
inline constexpr std::string_view kNonportableArchivePath = "Nonportable skill archive path";

inline constexpr std::size_t kMaxArchivePathBytes = 512;
inline constexpr std::size_t kMaxSkillNameBytes = 64;

// 1 to 64 bytes, the first an ASCII letter or digit, every byte a lower-case ASCII letter, a digit
// or "-". The extended form also allows upper-case ASCII letters, "_" and ".".
bool check_skill_name(std::string_view text, bool extended = false);

// The components of a relative path: repeated "/" and inner "." components vanish. Fails with
// kUnsafeArchivePath for a rooted path, a leading "." component or any "..".
Result<std::vector<std::string_view>> relative_components(std::string_view path);

// A path that can be created below a Skill directory on any file system: 1 to 512 bytes, no "\"
// or ":", only plain components, each valid UTF-8, none ending in "." or " ", none with a device
// stem (CON, PRN, AUX, NUL, COM1-9, LPT1-9 in any case, before the first ".").
Status check_archive_path(std::string_view path);

// The components joined by "/": the spelling under which the file system lists the path.
std::string normalized_path(const std::vector<std::string_view>& components);

}  // namespace dravnel::expert_skills
