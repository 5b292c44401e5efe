#pragma once
// A user message as the page sends it (parts), turned into the agent's turn items, and the
// identity of a submission that guards an expert task against being sent twice.
//
//   {"type":"text","text":T}                   -> {"type":"text","data":{"text":T}}
//   {"type":"image","path":P} (png, jpg, jpeg, gif, webp, any case)
//                                              -> {"type":"localImage","data":{"path":P'}}
//   {"type":"file"|"image","path":P}           -> {"type":"text","data":{"text":"<attachment path=\"P'\" />"}}
//   anything else                              -> no item
// P' is P when it begins with "/", else P joined to the conversation's workspace directory.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::conversations {

inline constexpr std::string_view kPartText = "text";
inline constexpr std::string_view kPartFile = "file";
inline constexpr std::string_view kPartImage = "image";
inline constexpr std::string_view kItemText = "text";
inline constexpr std::string_view kItemLocalImage = "localImage";

struct PromptPart {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> path;
};

// An object with `type` (required), `text` and `path`, or an array of them in that order.
Result<PromptPart> read_prompt_part(JsonNode node);

// `<attachment path="P" />` with P escaped as an XML attribute value (&, ", <, >), so that a file
// name cannot close the tag and forge markup in the agent's prompt.
std::string attachment_text(std::string_view path);

// The turn items of `parts`, in order; relative paths are joined to `workspace_directory`.
Json turn_items(const std::vector<PromptPart>& parts, std::string_view workspace_directory);

// Lower-case hexadecimal SHA-256 of "[[P1,P2,…],L,D]": each part as {"type","text","path"} (absent
// members as null), L and D the layout and the expert display as compact JSON with members in
// byte order, or null.
std::string submission_identity(const std::vector<PromptPart>& parts, const Json& layout,
                                const Json& expert_display);

}  // namespace dravnel::conversations
