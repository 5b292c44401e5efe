#pragma once
// "plugin:fs|*": stat, read_file (bytes) and read_text_file (UTF-8) on the blocking pool, and
// watch {path, options?: {recursive}}, which answers a watch id and emits "fs://watch/<id>"
// {kind, paths} for each change, until unwatch {rid}. Every path passes the fs scope of the
// capability tables first.
#include <cstddef>
#include <memory>

#include "app/shell/bridge_router.h"
#include "app/shell/extensions/scopes.h"
#include "platform/event_sink.h"

namespace dravnel::app::shell {

// The most read_file / read_text_file hand over: the largest file a preview shows (a table of
// 100 MiB). Counted while reading, so a file that reports no size (/proc) is bounded as well.
inline constexpr std::size_t kMaxFileReadBytes = 100u * 1024 * 1024;

void register_fs_extension(BridgeRouter& router, FsPathCheck check,
                           std::shared_ptr<platform::EventSink> events);

}  // namespace dravnel::app::shell
