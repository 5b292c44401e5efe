// The name rule, the archive path rule and the SKILL.md front matter.
#include <gtest/gtest.h>

#include "expert_skills/front_matter.h"
#include "expert_skills/names.h"

namespace dravnel::expert_skills {
namespace {

TEST(SkillNameRule, StrictAndExtendedForms) {
  struct Case {
    const char* behaviour;
    std::string text;
    bool strict;
    bool extended;
  };
  const Case cases[] = {
      {"lower-case with digits and dashes", "report-writer2", true, true},
      {"a digit may lead", "1x", true, true},
      {"empty", "", false, false},
      {"64 bytes is the longest", std::string(64, 'a'), true, true},
      {"65 bytes is too long", std::string(65, 'a'), false, false},
      {"a dash may not lead", "-x", false, false},
      {"upper case only in the extended form", "My-Skill", false, true},
      {"version with underscore and dots", "1.2.0-Beta_1", false, true},
      {"an underscore may not lead", "_x", false, false},
      {"a dot may not lead", ".x", false, false},
      {"slash never", "a/b", false, false},
      {"non-ASCII never", "caf\xc3\xa9", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_skill_name(c.text), c.strict) << c.behaviour;
    EXPECT_EQ(check_skill_name(c.text, true), c.extended) << c.behaviour;
  }
}

TEST(ArchivePathRule, RefusesWhatCouldEscapeOrNotBeCreatedEverywhere) {
  struct Case {
    const char* behaviour;
    std::string path;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {"plain nested file", "tool/scripts/run.sh", ""},
      {"directory entry", "tool/", ""},
      {"hidden names are plain", "tool/.hidden", ""},
      {"inner dot vanishes", "tool/./a", ""},
      {"repeated slashes vanish", "tool//a", ""},
      {"COM10 is no device", "tool/COM10.md", ""},
      {"parent component", "tool/../x", kUnsafeArchivePath},
      {"absolute", "/etc/passwd", kUnsafeArchivePath},
      {"leading dot component", "./tool", kUnsafeArchivePath},
      {"backslash", "tool\\a", kUnsafeArchivePath},
      {"colon", "C:tool", kUnsafeArchivePath},
      {"empty", "", kUnsafeArchivePath},
      {"513 bytes", std::string(513, 'a'), kUnsafeArchivePath},
      {"512 bytes", std::string(512, 'a'), ""},
      {"invalid UTF-8", "tool/\xff.md", kNonUtf8SkillPath},
      {"device name", "tool/aux.txt", kNonportableArchivePath},
      {"device name any case", "tool/Com1.md", kNonportableArchivePath},
      {"LPT device", "lpt9", kNonportableArchivePath},
      {"trailing dot", "tool/name.", kNonportableArchivePath},
      {"trailing blank", "tool /a", kNonportableArchivePath},
  };
  for (const auto& c : cases) {
    const auto checked = check_archive_path(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.behaviour << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.behaviour;
      EXPECT_EQ(checked.error(), c.error) << c.behaviour;
    }
  }
}

TEST(FrontMatter, FindsTheNameOrSaysWhyNot) {
  struct Case {
    const char* behaviour;
    std::string text;
    std::optional<std::string> name;  // nullopt: no string name
    std::string_view error;           // set: extraction or YAML fails with it
  };
  const Case cases[] = {
      {"plain", "---\nname: tool\ndescription: d\n---\nbody", "tool", ""},
      {"CRLF line ends", "---\r\nname: tool\r\ndescription: d\r\n---\r\n", "tool", ""},
      {"quoted number is a string", "---\nname: '123'\n---\n", "123", ""},
      {"explicit string tag", "---\nname: !!str 123\n---\n", "123", ""},
      {"custom tag is looked through", "---\nname: !thing tool\n---\n", "tool", ""},
      {"number is no string", "---\nname: 123\n---\n", std::nullopt, ""},
      {"boolean is no string", "---\nname: true\n---\n", std::nullopt, ""},
      {"empty value is null", "---\nname:\n---\n", std::nullopt, ""},
      {"list is no string", "---\nname: [a]\n---\n", std::nullopt, ""},
      {"no closing line", "---\nname: tool\n", std::nullopt, kMissingFrontMatter},
      {"no opening line", "name: tool\n---\n", std::nullopt, kMissingFrontMatter},
      {"opening not at the start", "\n---\nname: tool\n---\n", std::nullopt, kMissingFrontMatter},
      {"too large", "---\nname: tool\nx: " + std::string(16400, 'a') + "\n---\n", std::nullopt,
       kFrontMatterTooLarge},
  };
  for (const auto& c : cases) {
    auto front = extract_front_matter(c.text);
    if (!front) {
      EXPECT_EQ(front.error(), c.error) << c.behaviour;
      continue;
    }
    ASSERT_TRUE(c.error.empty()) << c.behaviour;
    auto name = front_matter_name(*front);
    ASSERT_TRUE(name) << c.behaviour << ": " << name.error();
    EXPECT_EQ(*name, c.name) << c.behaviour;
  }
}

TEST(FrontMatter, MetadataNeedsBothStrings) {
  struct Case {
    const char* behaviour;
    std::string yaml;
    std::string error_part;  // empty: reads
  };
  const Case cases[] = {
      {"both present, others ignored", "name: a\ndescription: b\nlicense: MIT", ""},
      {"description missing", "name: a", "missing field `description`"},
      {"description a list", "name: a\ndescription: [x]", "invalid type: sequence"},
      {"not a mapping", "just text", "expected struct Metadata"},
      {"YAML syntax error passes through", "name: [a", "yaml-cpp"},
  };
  for (const auto& c : cases) {
    auto metadata = parse_skill_metadata(c.yaml);
    if (c.error_part.empty()) {
      EXPECT_TRUE(metadata) << c.behaviour;
    } else {
      ASSERT_FALSE(metadata) << c.behaviour;
      EXPECT_NE(metadata.error().find(c.error_part), std::string::npos)
          << c.behaviour << ": " << metadata.error();
    }
  }
}

}  // namespace
}  // namespace dravnel::expert_skills
