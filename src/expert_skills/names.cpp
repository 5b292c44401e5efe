/*
 * Applies the name rule and the path rule by working on text alone, without looking at the disk.
 * check_archive_path first rejects bad lengths and characters, then splits the path with
 * relative_components and tests each part for portability. The split returns views into the
 * caller's text, so that text must outlive them. normalized_path joins such parts back into one
 * spelling.
 */
#include "expert_skills/names.h"

#include <algorithm>
#include <array>

#include "utils/text.h"

namespace dravnel::expert_skills {
namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Names that Windows reserves for devices, whatever extension follows them.
bool is_device_stem(std::string_view component) {
  // Everything from the first dot on is ignored: "con.tar.gz" has the stem "con", which matches
  // CON after upper-casing.
  const auto stem = component.substr(0, component.find('.'));
  std::string upper;
  for (char c : stem) upper += ascii_upper(c);
  static constexpr std::array<std::string_view, 4> kDevices{"CON", "PRN", "AUX", "NUL"};
  for (auto device : kDevices) {
    if (upper == device) return true;
  }
  // Only a single digit from 1 to 9 counts, so "COM1" is a device while "COM0" and "COM10" are
  // not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

bool check_skill_name(std::string_view text, bool extended) {
  if (text.empty() || text.size() > kMaxSkillNameBytes) return false;
  const char first = text.front();
  // This mainly bars a leading "-", "_" or ".". An upper-case first letter gets past here, but the
  // loop still refuses it unless `extended` is set: "Foo" fails as a plain name and passes as an
  // extended one.
  if (!is_lower_or_digit(first) && !is_upper(first)) return false;
  for (char c : text) {
    if (is_lower_or_digit(c) || c == '-') continue;
    if (extended && (is_upper(c) || c == '_' || c == '.')) continue;
    return false;
  }
  return true;
}

Result<std::vector<std::string_view>> relative_components(std::string_view path) {
  if (path.starts_with('/')) return fail(std::string(kUnsafeArchivePath));
  std::vector<std::string_view> components;
  std::size_t start = 0;
  bool first = true;
  // The last part ends at path.size(), which puts start one past it and ends the loop. "a//b/./c/"
  // gives a, b and c; the empty parts, including the one after the final slash, are skipped.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      // A "." is only dropped inside a path; at its start it is a component of its own.
      if (first) return fail(std::string(kUnsafeArchivePath));
      continue;
    }
    first = false;
    // Refused even where it would stay inside, as in "a/../b", so no later step has to resolve it.
    if (part == "..") return fail(std::string(kUnsafeArchivePath));
    components.push_back(part);
  }
  return components;
}

Status check_archive_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxArchivePathBytes) {
    return fail(std::string(kUnsafeArchivePath));
  }
  // On Windows "\" separates components and ":" marks drives and alternate streams, so either
  // could change where the path leads.
  if (path.find_first_of("\\:") != std::string_view::npos) {
    return fail(std::string(kUnsafeArchivePath));
  }
  const auto components = TRY(relative_components(path));
  if (components.empty()) return fail(std::string(kUnsafeArchivePath));
  for (auto component : components) {
    if (!is_valid_utf8(component)) return fail(std::string(kNonUtf8SkillPath));
    // Components are never empty here, so back() has a character to read. Windows drops trailing
    // dots and spaces, which would let two different names meet in one file.
    if (component.back() == '.' || component.back() == ' ' || is_device_stem(component)) {
      return fail(std::string(kNonportableArchivePath));
    }
  }
  return ok();
}

std::string normalized_path(const std::vector<std::string_view>& components) {
  std::string out;
  for (auto component : components) {
    if (!out.empty()) out += '/';
    out += component;
  }
  return out;
}

}  // namespace dravnel::expert_skills
