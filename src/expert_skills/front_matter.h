#pragma once
// The YAML front matter that opens a SKILL.md and names the Skill.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace dravnel::expert_skills {

inline constexpr std::string_view kMissingFrontMatter = "Missing skill frontmatter";
inline constexpr std::string_view kFrontMatterTooLarge = "Skill frontmatter too large";
inline constexpr std::size_t kMaxFrontMatterBytes = 16384;

// The front matter of a SKILL.md: after every "\r\n" became "\n", the text must begin with
// "---\n"; the front matter runs from there to the first "\n---" after it.
Result<std::string> extract_front_matter(std::string_view text,
                                         std::size_t max_bytes = kMaxFrontMatterBytes);

// The value of the top-level key "name" when it is a YAML string (a tag is looked through);
// nullopt when there is no such string. A YAML error fails with the reader's text.
Result<std::optional<std::string>> front_matter_name(std::string_view front_matter);

struct SkillMetadata {
  std::string name;
  std::string description;
};

// The front matter as a record with the two required string members `name` and `description`;
// other keys are ignored. Errors are the YAML reader's text or "missing field `description`" and
// the like.
Result<SkillMetadata> parse_skill_metadata(std::string_view front_matter);

}  // namespace dravnel::expert_skills
