/*
 * Turns the parts of a user message into the agent's turn items and computes a hash that
 * identifies a submission. turn_items makes relative paths absolute, then sends each image or file
 * either as a local image or as an escaped attachment tag in a text item. submission_identity
 * works on the untouched parts, so it does not depend on the workspace directory.
 */
#include "conversations/turn_items.h"

#include <algorithm>
#include <filesystem>

#include "conversations/path_rules.h"
#include "utils/sha256.h"

namespace dravnel::conversations {
namespace {

constexpr std::string_view kImageExtensions[] = {"png", "jpg", "jpeg", "gif", "webp"};

bool has_image_extension(std::string_view path) {
  std::string extension = std::filesystem::path(path).extension().native();
  // A name such as "photo" or ".png" has no extension, so an image part with that name becomes an
  // attachment.
  if (extension.empty()) return false;
  extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::ranges::find(kImageExtensions, extension) != std::end(kImageExtensions);
}

std::string resolved_path(std::string_view path, std::string_view workspace_directory) {
  if (path.starts_with('/')) return std::string(path);
  return path_string(std::filesystem::path(workspace_directory) / path);
}

Json item(std::string_view type, std::string_view member, std::string_view value) {
  Json data = Json::object();
  data[std::string(member)] = value;
  return Json{{"data", std::move(data)}, {"type", type}};
}

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

Result<PromptPart> read_prompt_part(JsonNode node) {
  PromptPart part;
  TRY(read_record(node, "PromptPart",
                  {field("type", part.type), field("text", part.text), field("path", part.path)}));
  return part;
}

std::string attachment_text(std::string_view path) {
  std::string text = "<attachment path=\"";
  for (char c : path) {
    switch (c) {
      case '&': text += "&amp;"; break;
      case '"': text += "&quot;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      default: text.push_back(c);
    }
  }
  text += "\" />";
  return text;
}

Json turn_items(const std::vector<PromptPart>& parts, std::string_view workspace_directory) {
  Json items = Json::array();
  for (const auto& part : parts) {
    if (part.type == kPartText) {
      // A missing text gives no item, but an empty one still does.
      if (part.text) items.push_back(item(kItemText, "text", *part.text));
      continue;
    }
    if ((part.type != kPartFile && part.type != kPartImage) || !part.path) continue;
    const std::string path = resolved_path(*part.path, workspace_directory);
    // The part's type alone is not enough: an image part named "scan.bmp" goes out as an
    // attachment tag.
    if (part.type == kPartImage && has_image_extension(path)) {
      items.push_back(item(kItemLocalImage, "path", path));
    } else {
      items.push_back(item(kItemText, "text", attachment_text(path)));
    }
  }
  return items;
}

std::string submission_identity(const std::vector<PromptPart>& parts, const Json& layout,
                                const Json& expert_display) {
  // The outer array is put together by hand, so its layout is part of the hash; changing a comma
  // or the member order changes each identity.
  std::string text = "[[";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += ',';
    OrderedJson part = OrderedJson::object();
    part["type"] = parts[i].type;
    // An absent text is written as null and an empty one as "", so the two hash differently.
    part["text"] = optional_text(parts[i].text);
    part["path"] = optional_text(parts[i].path);
    text += dump_compact(part);
  }
  text += "],";
  text += dump_compact(layout);
  text += ',';
  text += dump_compact(expert_display);
  text += ']';
  return sha256_hex(text);
}

}  // namespace dravnel::conversations
