/*
 * Cuts the YAML block out of a SKILL.md and reads string members from it. The block is extracted
 * first, and its text then goes to one of two readers: a lenient one that only looks for a name,
 * and a strict one that requires name and description. Both use the same test for what counts as a
 * string, and both turn yaml-cpp's exceptions into failed results.
 */
#include "expert_skills/front_matter.h"

#include <regex>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

namespace dravnel::expert_skills {
namespace {

constexpr std::string_view kOpening = "---\n";
constexpr std::string_view kClosing = "\n---";
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the "\r" of a "\r\n" pair is dropped: "a\r\nb\rc" becomes "a\nb\rc".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// Whether a plain (unquoted, untagged) scalar resolves to a string under the YAML core schema,
// rather than to null, a boolean or a number.
bool plain_scalar_is_string(const std::string& text) {
  // The pattern opens with an empty alternative, so an empty scalar counts as null. The whole text
  // must match: "12", "0x1F" and "1e3" are not strings, but "1.2.3" and "yes" are.
  static const std::regex kNonString(
      "|~|null|Null|NULL|true|True|TRUE|false|False|FALSE"
      "|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+"
      "|[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?"
      "|[-+]?\\.(inf|Inf|INF)|\\.nan|\\.NaN|\\.NAN");
  return !std::regex_match(text, kNonString);
}

bool is_yaml_string(const YAML::Node& node) {
  if (!node.IsScalar()) return false;
  const std::string& tag = node.Tag();
  if (tag == "!") return true;  // quoted: a string whatever it spells
  // An explicit core tag decides by itself: `!!str 5` is a string and `!!int 5` is not.
  if (tag.starts_with(kCoreTagPrefix)) return tag == std::string(kCoreTagPrefix) + "str";
  // A plain scalar ("?") or one under a tag of its own, which is looked through.
  return plain_scalar_is_string(node.Scalar());
}

std::string describe_yaml(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null: return "unit value";
    case YAML::NodeType::Sequence: return "sequence";
    case YAML::NodeType::Map: return "map";
    case YAML::NodeType::Scalar:
      // Strings are shown in quotes and other scalars in backticks, so `name: 12` is described as
      // `12`.
      return is_yaml_string(node) ? fmt::format("string \"{}\"", node.Scalar())
                                  : fmt::format("`{}`", node.Scalar());
    default: return "undefined";
  }
}

Result<YAML::Node> load_yaml(std::string_view text) {
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return fail(e.what());
  }
}

Result<std::string> read_string_member(const YAML::Node& map, std::string_view key) {
  const YAML::Node value = map[std::string(key)];
  // Must come before the type test, because yaml-cpp throws when asked for the type of a missing
  // node.
  if (!value.IsDefined()) return fail(fmt::format("missing field `{}`", key));
  if (!is_yaml_string(value)) {
    return fail(fmt::format("{}: invalid type: {}, expected a string", key, describe_yaml(value)));
  }
  return value.Scalar();
}

}  // namespace

Result<std::string> extract_front_matter(std::string_view text, std::size_t max_bytes) {
  const std::string normalized = normalize_line_ends(text);
  if (!std::string_view(normalized).starts_with(kOpening)) {
    return fail(std::string(kMissingFrontMatter));
  }
  const std::string_view rest = std::string_view(normalized).substr(kOpening.size());
  // The search starts after the opening line's newline. "---\n\n---" therefore gives an empty
  // block, while "---\n---" has no newline left before the closing dashes and counts as missing.
  const auto end = rest.find(kClosing);
  if (end == std::string_view::npos) return fail(std::string(kMissingFrontMatter));
  // The size is measured after line ends were normalized and leaves out both delimiters; exactly
  // `max_bytes` passes.
  if (end > max_bytes) return fail(std::string(kFrontMatterTooLarge));
  return std::string(rest.substr(0, end));
}

Result<std::optional<std::string>> front_matter_name(std::string_view front_matter) {
  const auto root = TRY(load_yaml(front_matter));
  try {
    // A document that is no map, or a name such as 12, is a success without a value here;
    // parse_skill_metadata fails on both.
    if (!root.IsMap()) return std::optional<std::string>();
    const YAML::Node name = root["name"];
    if (!name.IsDefined() || !is_yaml_string(name)) return std::optional<std::string>();
    return std::optional<std::string>(name.Scalar());
  } catch (const YAML::Exception& e) {
    return fail(e.what());
  }
}

Result<SkillMetadata> parse_skill_metadata(std::string_view front_matter) {
  const auto root = TRY(load_yaml(front_matter));
  try {
    if (!root.IsMap()) {
      return fail(fmt::format("invalid type: {}, expected struct Metadata", describe_yaml(root)));
    }
    SkillMetadata metadata;
    // Read in this order, so when both members are missing the error speaks of `name`.
    metadata.name = TRY(read_string_member(root, "name"));
    metadata.description = TRY(read_string_member(root, "description"));
    return metadata;
  } catch (const YAML::Exception& e) {
    return fail(e.what());
  }
}

}  // namespace dravnel::expert_skills
