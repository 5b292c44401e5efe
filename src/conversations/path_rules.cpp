/*
 * Compares paths as lists of components and resolves them through the OS. The comparisons look
 * only at the text of the paths and never touch the disk, so callers that must see through links
 * call canonical_path on both sides first.
 */
#include "conversations/path_rules.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "utils/os_error.h"
#include "utils/text.h"

namespace dravnel::conversations {
namespace {

std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : path) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // With a null buffer realpath allocates the result with malloc, so it must be released with
  // free, not delete.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(last_os_error_text());
  return std::filesystem::path(resolved.get());
}

std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  return canonical_path(path).value_or(path);
}

bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto p = components(path);
  const auto r = components(root);
  // An empty root contains nothing; without this test it would be a prefix of every path.
  if (r.empty() || p.size() < r.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return false;
  }
  return true;
}

// For parent "/a", "/a/b" and "/a/b/" pass, while "/a" and "/a/b/c" fail on the count. "/a/.." has
// the right count but names another place, hence the test on the last component.
bool is_direct_child(const std::filesystem::path& path, const std::filesystem::path& parent) {
  const auto p = components(path);
  if (p.empty() || p.back() == "." || p.back() == "..") return false;
  return starts_with_components(path, parent) && p.size() == components(parent).size() + 1;
}

bool has_parent_reference(const std::filesystem::path& path) {
  for (const auto& part : path) {
    if (part == "..") return true;
  }
  return false;
}

std::string path_string(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace dravnel::conversations
