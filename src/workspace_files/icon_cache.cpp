/*
 * Names cached icon files and writes them. A file name comes from hashing the application's path
 * components and modification time with SipHash-1-3, so equal input finds the same file in a later
 * run; changing any step of the hashing orphans the files already stored. Writing goes through a
 * temporary file and a rename, so a reader sees either the former file or the complete new one.
 */
#include "workspace_files/icon_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "utils/os_error.h"
#include "utils/unique_fd.h"

namespace dravnel::workspace_files {
namespace fs = std::filesystem;
namespace {

std::atomic<std::uint64_t> temporary_counter{0};

// The four state words of SipHash. Each message word costs one round, the "1" in SipHash-1-3; the
// "3" is the closing rounds in siphash13.
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Takes at most 8 bytes, since a larger shift would be undefined; n = 0 gives 0. Without the
// unsigned cast, a byte from 0x80 up could be sign-extended and set higher bits.
std::uint64_t load_le64(const char* p, std::size_t n) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < n; ++i) out |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return out;
}

template <class T>
void append_le(std::string& out, T value) {
  // Going through the unsigned type writes negative seconds as their two's complement bytes.
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(char((bits >> (8 * i)) & 0xFF));
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) s.absorb(load_le64(data.data() + at, 8));
  // The last word holds the 0 to 7 remaining bytes, with the low byte of the length on top. For 20
  // bytes the loop takes 16, and this word takes 4 bytes and the value 20.
  s.absorb(load_le64(data.data() + whole, data.size() - whole) | (std::uint64_t(data.size()) << 56));
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t icon_key(std::string_view application_path, ModificationTime modified) {
  std::string message;
  std::uint64_t count = 0;
  std::size_t at = 0;
  while (at <= application_path.size()) {
    std::size_t end = application_path.find('/', at);
    if (end == std::string_view::npos) end = application_path.size();
    const std::string_view part = application_path.substr(at, end - at);
    // Only a "." at the very start counts as a component: "./a" keeps it, "/./a" drops it.
    const bool after_separator = at > 0;
    if (!part.empty() && !(part == "." && after_separator)) {
      message.append(part);
      // The count keeps apart paths whose joined bytes are equal. "/a/b" and "/ab" both append
      // "ab", but the first ends with 0x5000000000000000 and the second with 0x8000000000000000.
      count = std::rotr(count + part.size(), 2);
    }
    at = end + 1;
  }
  append_le(message, count);
  append_le(message, modified.seconds);
  append_le(message, modified.nanoseconds);
  return siphash13(0, 0, message);
}

std::optional<fs::path> icon_cache_file_name(const fs::path& icon_dir, const fs::path& application) {
  struct stat st {};
  if (::stat(application.c_str(), &st) != 0) return std::nullopt;
  const ModificationTime modified{std::int64_t(st.st_mtim.tv_sec), std::uint32_t(st.st_mtim.tv_nsec)};
  return icon_dir / fmt::format("{:016x}{}", icon_key(application.native(), modified), kIconFileExtension);
}

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
  // The temporary file lies beside the target because a rename is atomic only within one file
  // system.
  const fs::path temporary =
      target.parent_path() / fmt::format(".{}.{}.{}.tmp", target.filename().native(), ::getpid(),
                                         temporary_counter.fetch_add(1));
  // O_EXCL turns a leftover file of the same name into an error, and that file is left untouched.
  UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) return fail(last_os_error_text());
  Status written = write_all(file.get(), bytes);
  // Closing can report a delayed write error, so its result counts before the rename makes the
  // file visible.
  if (written) written = file.close();
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(temporary.c_str());
    return fail(os_error_text(err));
  }
  return ok();
}

}  // namespace dravnel::workspace_files
