/*
 * Turns a pasted base64 text into a new attachment file. The request is checked and decoded before
 * the owner directory is created, so undecodable data never leads to a folder. From there on the
 * directory is held open and the file is created relative to that descriptor; the full path is put
 * together only for the answer.
 */
#include "workspace_files/paste_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "utils/base64.h"
#include "utils/os_error.h"
#include "utils/unique_fd.h"
#include "workspace_files/attachment_dirs.h"
#include "workspace_files/path_rules.h"

namespace dravnel::workspace_files {
namespace fs = std::filesystem;
namespace {

// Creates `name` in the directory open at `dir_fd` and writes `bytes` to it.
Status write_new_file(int dir_fd, const std::string& name, std::string_view bytes) {
  // O_EXCL fails on an existing entry, so the unlinkat below is reached only after this call
  // created the file.
  UniqueFd file(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) return fail(last_os_error_text());
  Status written = write_all(file.get(), bytes);
  // Closing can report a delayed write error, so it counts as part of the write.
  if (written) written = file.close();
  if (!written) ::unlinkat(dir_fd, name.c_str(), 0);
  return written;
}

}  // namespace

std::string sanitize_upload_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == ' ' || c == '/' || c == '\\') c = '_';
  return out;
}

Result<std::string> upload_save_paste_file(const PasteRequest& request) {
  TRY(refuse_nul("fileName", request.file_name));
  TRY(refuse_nul("uploadOwnerId", request.owner_id));
  const fs::path base = TRY(attachment_base(request.directory_path));

  auto bytes = base64_decode_strict(request.file_data);
  if (!bytes) return fail_because(kDecodeFailed, bytes.error());

  const std::optional<std::string> owner(request.owner_id);
  auto owner_dir = owner_dir_handle(base, owner, CreateMissing::Yes);
  if (!owner_dir) return fail_because(kCreateAttachmentsDirFailed, owner_dir.error().cause);

  // With now_millis 1700, "my pic.png" becomes "1700_my_pic.png"; the prefix also turns ".." into
  // the ordinary name "1700_..".
  const std::string name =
      fmt::format("{}_{}", request.now_millis, sanitize_upload_file_name(request.file_name));
  if (auto written = write_new_file(owner_dir->get(), name, *bytes); !written)
    return fail_because(kWriteFailed, written.error());
  return path_result_text(attachment_owner_dir(base, owner) / name);
}

}  // namespace dravnel::workspace_files
