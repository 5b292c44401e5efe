/*
 * Checks how a path pattern is matched against a path, component by component. One table of cases
 * goes through path_pattern_matches with default PathVariables; a star stays within one component,
 * and a double star covers zero or more whole ones. The last rows repeat double stars many times,
 * so they also guard the cost of a mismatch.
 */
#include "config/path_scope.h"

#include <gtest/gtest.h>

#include <string>

namespace dravnel::config {
namespace {

std::string repeated(const std::string& part, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += part;
  return out;
}

TEST(PathPattern, MatchesComponentsAndDoubleStars) {
  // Long runs of equal components give a pattern many ways to place its literals. Eight "a" parts
  // fit among thirty components in about 5.8 million ways, and twenty among the sixty of deep +
  // deep in more than 10^15. A matcher that tried each placement before giving up on the final
  // "/b" would not finish.
  const std::string deep = repeated("/a", 30);  // thirty components
  struct Case {
    const char* behaviour;
    std::string pattern;
    std::string path;
    bool matches;
  } cases[] = {
      {"exact path", "/home/u/file", "/home/u/file", true},
      {"one component too many", "/home/u", "/home/u/file", false},
      {"star within a component", "/home/*/file", "/home/u/file", true},
      {"star spans no slash", "/home/*", "/home/u/file", false},
      {"double star spans nothing", "/home/**/file", "/home/file", true},
      {"double star spans several", "/home/**/file", "/home/a/b/c/file", true},
      {"trailing double star spans the rest", "/home/**", "/home/a/b", true},
      {"trailing double star spans nothing", "/home/**", "/home", true},
      {"leading double star", "**/.dravnel/attachments/**", "/x/y/.dravnel/attachments/f", true},
      {"leading double star, wrong folder", "**/.dravnel/attachments/**", "/x/.dravnel/f", false},
      {"two double stars around a literal", "/**/b/**/d", "/a/b/c/d", true},
      {"two double stars, literal missing", "/**/b/**/d", "/a/c/c/d", false},
      {"double star then star", "/**/*.txt", "/a/b/c.txt", true},
      {"double star then star, no match", "/**/*.txt", "/a/b/c.md", false},
      {"many double stars that cannot match", repeated("/**/a", 8) + "/b", deep, false},
      {"many double stars that match", repeated("/**/a", 8) + "/**", deep, true},
      {"twenty double stars that cannot match", repeated("/**/a", 20) + "/b", deep + deep, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_pattern_matches(c.pattern, c.path, PathVariables{}), c.matches)
        << c.behaviour;
  }
}

}  // namespace
}  // namespace dravnel::config
