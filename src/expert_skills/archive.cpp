#include "expert_skills/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <set>

#include "utils/sha256.h"
#include "utils/staged_write.h"
#include "expert_skills/cached_file.h"
#include "expert_skills/names.h"
#include "expert_skills/shared_dirs.h"
#include "expert_skills/zip_reader.h"
#include "utils/os_error.h"
#include "utils/text.h"
#include "utils/unique_fd.h"

namespace dravnel::expert_skills {
namespace {

constexpr unsigned kNewFileMode = 0666;
constexpr unsigned kExecutableMode = 0755;
constexpr unsigned kAnyExecuteBit = 0111;

// Reads the entry point's text: the declared size first, then at most the limit plus one byte.
Result<std::string> read_entrypoint(const ZipReader& zip, std::uint64_t index,
                                    const ArchiveLimits& limits) {
  const auto entry = TRY(zip.entry(index));
  if (entry.size > limits.max_entrypoint_bytes) return fail(std::string(kEntrypointTooLarge));
  auto text = zip.read(index, limits.max_entrypoint_bytes + 1);
  if (!text || !is_valid_utf8(*text)) return fail(std::string(kInvalidEntrypoint));
  return std::move(*text);
}

// Only directories and regular files may come out of an archive; an entry that records no file
// type (as some writers store bare permission bits) is taken by its name.
bool is_link_or_special(const ZipEntry& entry) {
  if (!entry.unix_mode) return false;
  const unsigned type = *entry.unix_mode & S_IFMT;
  return type != 0 && type != S_IFDIR && type != S_IFREG;
}

Status write_new_file(const std::filesystem::path& target, std::string_view content,
                      bool executable) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     kNewFileMode));
  if (!fd.valid()) return fail(last_os_error_text());
  TRY(write_all(fd.get(), content));
  if (executable && ::fchmod(fd.get(), kExecutableMode) != 0) return fail(last_os_error_text());
  return fd.close();
}

// The unpacked files reach stable storage through one flush of their file system at the end
// rather than one fsync per file: a Skill of a few hundred small files otherwise spends nearly all
// its time waiting on the disk. syncfs writes back every dirty file and directory of that file
// system, so the new directory entries are as durable as the data. It reports a write-back error
// that happened after its descriptor was opened, so the descriptor is opened before the first
// file is written: on the deepest folder of `target` that already exists.
class FileSystemFlush {
 public:
  static Result<FileSystemFlush> open_for(std::filesystem::path target) {
    for (;;) {
      UniqueFd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd.valid()) return FileSystemFlush(std::move(fd));
      if (errno != ENOENT || target == target.root_path() || target == ".") {
        return fail(last_os_error_text());
      }
      target = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    }
  }

  Status flush() {
    while (::syncfs(fd_.get()) != 0) {
      if (errno != EINTR) return fail(last_os_error_text());
    }
    return ok();
  }

 private:
  explicit FileSystemFlush(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace

std::vector<std::string> find_skill_entrypoint(const std::vector<std::string>& names) {
  std::vector<std::string> candidates;
  for (const auto& name : names) {
    const std::string_view view = name;
    const bool at_root = view == kEntrypointName;
    const bool one_below = view.ends_with(std::string("/") + std::string(kEntrypointName)) &&
                           std::count(view.begin(), view.end(), '/') == 1;
    if (at_root || one_below) candidates.push_back(name);
  }
  return candidates;
}

Result<ExtractedSkill> extract_skill_package(const std::filesystem::path& package,
                                             std::string_view archive,
                                             const ArchiveLimits& limits) {
  const auto zip = TRY(ZipReader::open(archive));
  std::vector<std::string> names;
  for (std::uint64_t i = 0; i < zip.entry_count(); ++i) names.push_back(TRY(zip.entry(i)).name);
  const auto candidates = find_skill_entrypoint(names);
  if (candidates.size() != 1) return fail(std::string(kOneRootEntrypoint));
  const std::string& entrypoint = candidates.front();
  const auto index = std::uint64_t(std::find(names.begin(), names.end(), entrypoint) - names.begin());

  const auto text = TRY(read_entrypoint(zip, index, limits));
  const auto front_matter = TRY(extract_front_matter(text, limits.max_front_matter_bytes));
  const auto name = TRY(front_matter_name(front_matter));
  if (!name) return fail(std::string(kMissingSkillName));
  if (!check_skill_name(*name)) return fail(std::string(kUnsafeSkillName));

  const auto skill_dir = package / kSkillsDirName / *name;
  if (TRY(examine_no_follow(skill_dir))) return fail(std::string(kDuplicateSkillName));
  const std::string prefix = entrypoint.substr(0, entrypoint.size() - kEntrypointName.size());
  auto files = TRY(unpack_skill_archive(archive, skill_dir, *name, prefix, limits));
  return ExtractedSkill{*name, std::move(files)};
}

Result<std::vector<CachedFile>> unpack_skill_archive(std::string_view archive,
                                                     const std::filesystem::path& skill_dir,
                                                     std::string_view name,
                                                     std::string_view prefix,
                                                     const ArchiveLimits& limits) {
  const auto zip = TRY(ZipReader::open(archive));
  if (zip.entry_count() > limits.max_entries) return fail(std::string(kTooManyEntries));
  auto flush = TRY(FileSystemFlush::open_for(skill_dir));

  std::vector<CachedFile> files;
  std::set<std::string> seen;
  std::uint64_t declared_total = 0;
  for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
    const auto entry = TRY(zip.entry(i));
    const std::string_view entry_name = entry.name;
    TRY(check_archive_path(entry_name));
    if (!entry_name.starts_with(prefix)) return fail(std::string(kFileOutsideRoot));
    if (entry_name == prefix && entry_name.ends_with('/')) continue;
    const auto rel = entry_name.substr(prefix.size());
    TRY(check_archive_path(rel));
    // Compared as the file system spells them, so "a//b" cannot stand beside "a/b".
    const std::string relative = normalized_path(TRY(relative_components(rel)));
    if (!seen.insert(relative).second) return fail(std::string(kDuplicateArchivePath));
    if (is_link_or_special(entry)) return fail(std::string(kLinksForbidden));

    const auto target = skill_dir / relative;
    if (entry_name.ends_with('/')) {
      TRY(create_shared_dirs(target));
      continue;
    }
    if (entry.size > limits.max_file_bytes) return fail(std::string(kSkillFileTooLarge));
    if (__builtin_add_overflow(declared_total, entry.size, &declared_total)) {
      return fail(std::string(kSizeOverflow));
    }
    if (declared_total > limits.max_total_bytes) return fail(std::string(kArchiveTooLarge));
    const auto content = TRY(zip.read(i, limits.max_file_bytes + 1));
    if (content.size() > limits.max_file_bytes || content.size() != entry.size) {
      return fail(std::string(kSizeMismatch));
    }
    const auto parent = target.parent_path();
    if (parent.empty()) return fail(std::string(kInvalidSkillFilePath));
    TRY(create_shared_dirs(parent));
    const bool executable = entry.unix_mode && (*entry.unix_mode & kAnyExecuteBit);
    TRY(write_new_file(target, content, executable));
    files.push_back(CachedFile{std::string(kSkillsDirName) + "/" + std::string(name) + "/" + relative,
                               sha256_hex(content)});
  }
  TRY(flush.flush());

  const auto skill_md = read_cached_file(skill_dir, kEntrypointName, limits.max_entrypoint_bytes);
  if (!skill_md || !is_valid_utf8(*skill_md)) return fail(std::string(kSkillMdMissing));
  const auto front_matter = TRY(extract_front_matter(*skill_md, limits.max_front_matter_bytes));
  const auto metadata = TRY(parse_skill_metadata(front_matter));
  if (metadata.name != name || trim_unicode(metadata.description).empty()) {
    return fail(std::string(kMetadataMismatch));
  }
  return files;
}

}  // namespace dravnel::expert_skills
