#pragma once
// Gzip-compressed tar archives for tests and the stand-in update service, written with libarchive
// in the PAX format (long names as PAX records) or GNU format (long names as 'L' records). Entries
// keep their names exactly as given, so a test can write the hostile ones too.
#include <filesystem>
#include <string>
#include <vector>

namespace dravnel::service_sim {

struct TarEntry {
  enum class Kind { File, Directory, Symlink, Hardlink, Fifo, CharDevice };
  std::string path;
  std::string content;  // File
  Kind kind = Kind::File;
  std::string link_target;  // Symlink, Hardlink
  bool executable = false;  // File: mode 0755 instead of 0644
};

enum class TarFormat { Pax, Gnu, Ustar };

std::string make_tar_gz(const std::vector<TarEntry>& entries, TarFormat format = TarFormat::Pax);
// Every regular file below `root`, named relative to it, in sorted order.
std::string pack_directory(const std::filesystem::path& root);

}  // namespace dravnel::service_sim
