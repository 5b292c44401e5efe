/*
 * Turns the text of a dragged URI list into local file paths, keeping their order and any
 * duplicates, and builds the JSON payload for drag events.
 */
#include "app/shell/file_drop.h"

#include <glib.h>

namespace dravnel::app::shell {

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  // The last line needs no newline: its end becomes the text's size, and the next start then lies
  // past it. Empty text passes once and yields nothing.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line.erase(0, first);
    // GLib reads a C string and would stop at the NUL, taking a shortened URI for the whole line.
    if (line.find('\0') != std::string::npos) continue;
    // GLib decodes the escapes and refuses other schemes; a file of another machine is refused here.
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
    const bool local = host == nullptr || std::string_view(host) == "localhost" ||
                       std::string_view(host) == g_get_host_name();
    if (path && local) paths.emplace_back(path);
    // Both strings are the caller's to free, and g_free accepts the null left by a refused URI.
    g_free(path);
    g_free(host);
  }
  return paths;
}

OrderedJson drag_payload(const std::vector<std::string>& paths, double x, double y, bool with_paths) {
  OrderedJson payload = OrderedJson::object();
  if (with_paths) payload["paths"] = paths;
  OrderedJson position;
  position["x"] = x;
  position["y"] = y;
  payload["position"] = position;
  return payload;
}

}  // namespace dravnel::app::shell
