#pragma once
// Files dropped on the window, as the page hears of them: "window://drag-enter" {paths, position},
// "window://drag-over" {position}, "window://drag-drop" {paths, position} and "window://drag-leave".
// Positions are in the web view's logical pixels, which are the page's CSS pixels. This part holds
// no GTK: reading a dragged "text/uri-list" and building the payloads.
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"

namespace dravnel::app::shell {

inline constexpr std::string_view kDragEnterEvent = "window://drag-enter";
inline constexpr std::string_view kDragOverEvent = "window://drag-over";
inline constexpr std::string_view kDragDropEvent = "window://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "window://drag-leave";
inline constexpr std::string_view kUriListTarget = "text/uri-list";

// The local paths of a "text/uri-list": one URI per line (CRLF or LF), "#" lines are comments;
// only file: URIs of this host count, percent-escapes decoded. Other URIs are left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

// {paths, position {x, y}}; without paths only {position}.
OrderedJson drag_payload(const std::vector<std::string>& paths, double x, double y, bool with_paths = true);

}  // namespace dravnel::app::shell
