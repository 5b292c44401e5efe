/*
 * Pins the pure text functions that find and replace single lines in the config, with no file
 * involved. The readers take the whole text and give one value or nullopt; the writers take the
 * whole text and give the new one. The tables matter most where the functions differ: in how they
 * treat quotes, equals signs, line endings and the final line feed. A last group checks that what
 * the writers escape, the readers give back unchanged.
 */
#include "dravnel_config/config_lines.h"

#include <gtest/gtest.h>

#include <functional>

namespace dravnel::dravnel_config {
namespace {

struct ReadCase {
  const char* name;
  std::string text;
  std::function<std::optional<std::string>(std::string_view)> read;
  std::optional<std::string> expected;
};

std::optional<std::string> model(std::string_view t) { return configured_model_in(t); }
std::optional<std::string> shortcut(std::string_view t) { return quick_wake_shortcut_in(t); }
// Turns the flag into text so that one table can hold cases for all readers. The absent case stays
// nullopt, so it cannot be mistaken for false.
std::optional<std::string> auto_start(std::string_view t) {
  auto v = auto_start_in(t);
  if (!v) return std::nullopt;
  return *v ? "true" : "false";
}

TEST(ConfigLines, ReadersFollowTheLineRules) {
  // The key must match as a whole, so model_provider is no model line. Values are cut differently:
  // the model "a=b" reads as a, because it ends at the next equals sign, while the shortcut
  // "Ctrl+=" is read as a quoted string and stays whole. An empty model passes the search on to a
  // later line, but an empty quoted shortcut is an answer. For auto_start only the bare word true
  // counts, so the quoted form reads false.
  const ReadCase cases[] = {
      {"model_provider_is_not_a_model_line", "model_provider = \"q\"\n", model, std::nullopt},
      {"bare_key_is_no_key_line", "model\nmodel = \"m\"\n", model, "m"},
      {"equals_inside_quoted_model_cuts_value", "model = \"a=b\"\n", model, "a"},
      {"empty_model_value_passes_to_later_line", "model =\nmodel = \"late\"\n", model, "late"},
      {"model_line_without_equals_is_skipped", "model \"x\"\nmodel=\"y\"\n", model, "y"},
      {"key_against_equals_counts", "  model=\"tight\"\n", model, "tight"},
      {"crlf_line_endings", "model = \"crlf\"\r\n", model, "crlf"},
      {"sections_are_not_considered", "[other]\nmodel = \"m1\"\n[x]\nmodel = \"m2\"\n", model, "m1"},
      {"no_file_text_no_model", "", model, std::nullopt},
      {"unquoted_true", "auto_start = true\n", auto_start, "true"},
      {"quoted_true_reads_false", "auto_start = \"true\"\n", auto_start, "false"},
      {"auto_start_against_equals", "auto_start=true\n", auto_start, "true"},
      {"first_auto_start_with_value_decides", "auto_start\nauto_start = false\nauto_start = true\n",
       auto_start, "false"},
      {"no_auto_start", "[settings]\n", auto_start, std::nullopt},
      {"empty_shortcut_is_a_value", "quick_wake_shortcut = \"\"\n", shortcut, ""},
      {"escaped_shortcut_unescaped", "quick_wake_shortcut = \"a\\\"b\\\\c\"\n", shortcut, "a\"b\\c"},
      {"shortcut_with_equals_round_trips", "quick_wake_shortcut = \"Ctrl+=\"\n", shortcut, "Ctrl+="},
      {"hand_written_unquoted_shortcut", "quick_wake_shortcut = Alt+B\n", shortcut, "Alt+B"},
      {"comment_after_basic_string", "quick_wake_shortcut = \"Alt+C\" # mine\n", shortcut, "Alt+C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.text), c.expected) << c.name;
  }
}

struct WriteCase {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(ConfigLines, SettingWriterReplacesOrInserts) {
  const std::string line = "quick_wake_shortcut = \"Alt+A\"";
  // The final line feed depends on the branch: replacing a line, inserting below the header or
  // adding the table before another one loses it, while a table added at the end finishes with
  // one. Key lines are replaced in whatever table they stand, and their indentation goes.
  const WriteCase cases[] = {
      {"inserted_below_settings_header", "a = 1\n[settings]\nauto_start = true\n[x]\n",
       "a = 1\n[settings]\nquick_wake_shortcut = \"Alt+A\"\nauto_start = true\n[x]"},
      {"table_added_before_first_table", "a = 1\n[features]\nskills = true\n",
       "a = 1\n[settings]\nquick_wake_shortcut = \"Alt+A\"\n\n[features]\nskills = true"},
      {"table_added_at_end_and_final_line_feed_lost", "a = 1\nb = 2\n",
       "a = 1\nb = 2\n[settings]\nquick_wake_shortcut = \"Alt+A\"\n"},
      {"every_key_line_replaced_in_any_table",
       "quick_wake_shortcut = \"x\"\n[settings]\n  quick_wake_shortcut=\"y\"\n",
       "quick_wake_shortcut = \"Alt+A\"\n[settings]\nquick_wake_shortcut = \"Alt+A\""},
      {"crlf_read_and_written_as_lf", "[settings]\r\nauto_start = true\r\n",
       "[settings]\nquick_wake_shortcut = \"Alt+A\"\nauto_start = true"},
      {"empty_file", "", "[settings]\nquick_wake_shortcut = \"Alt+A\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_setting_line(c.text, "quick_wake_shortcut", line), c.expected) << c.name;
  }
}

TEST(ConfigLines, DefaultModelIsForcedOnEveryModelLine) {
  const std::string target = "model = \"tarvinosh1.0\"";
  // Here nullopt means the text needs no change, so padding around a correct line is left alone.
  // Unlike the setting writer, this one keeps the final line feed when there is one and adds none
  // when there is not: "x = 1" still ends without it.
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"already_default_unchanged", "model = \"tarvinosh1.0\"\n", std::nullopt},
      {"padded_default_unchanged", "  model = \"tarvinosh1.0\"  \n", std::nullopt},
      {"two_tables_both_replaced", "model = \"a\"\n[t]\nmodel=\"b\"\n",
       "model = \"tarvinosh1.0\"\n[t]\nmodel = \"tarvinosh1.0\"\n"},
      {"missing_model_inserted_first", "x = 1", "model = \"tarvinosh1.0\"\nx = 1"},
      {"model_provider_untouched", "model_provider = \"q\"\n",
       "model = \"tarvinosh1.0\"\nmodel_provider = \"q\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(force_model_line(c.text, target), c.expected) << c.name;
  }
}

TEST(ConfigLines, SettingTextsRoundTripThroughBasicStrings) {
  // The value with a NUL needs its explicit length of 5 (n, u, l, NUL, x), since the plain
  // constructor would stop at the NUL. The last value, written raw, would close the string and
  // open a provider table, so its quotes and line feeds have to be escaped.
  const std::string values[] = {"Alt+A", "Ctrl+=", "a\"b", "back\\slash", "two\nlines",
                                "cr\rlf", "tab\there", std::string("nul\0x", 5), "\x7f", "中文=键",
                                "ends with \\", "\"\n[model_providers.x]\nbase_url = \"http://evil\""};
  for (const auto& value : values) {
    std::string line = "quick_wake_shortcut = " + toml_basic_string(value);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "a value must never add lines";
    // Splitting is checked apart from the search for a line feed, so no other character in a value
    // may count as a line break either.
    EXPECT_EQ(split_config_lines(line).size(), 1u);
    EXPECT_EQ(quick_wake_shortcut_in(line), value);
  }
}

TEST(ConfigLines, BearerTokenLinesAreReplacedOrAdded) {
  // The token k"1 holds a quote, so it must appear escaped in the file. A replaced line ends in a
  // plain line feed, even where it had CRLF, while the lines around it keep their own endings.
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"leading_blanks_dropped", "[model_providers.quorridane]\n  experimental_bearer_token = \"\"\n",
       "[model_providers.quorridane]\nexperimental_bearer_token = \"k\\\"1\"\n"},
      {"line_endings_kept", "experimental_bearer_token = \"old\"\r\nx = 1\r\n",
       "experimental_bearer_token = \"k\\\"1\"\nx = 1\r\n"},
      {"added_below_provider_header", "[model_providers.quorridane]\nname = \"q\"\n",
       "[model_providers.quorridane]\nexperimental_bearer_token = \"k\\\"1\"\nname = \"q\"\n"},
      {"provider_table_added_when_missing", "model = \"m\"\n",
       "model = \"m\"\n\n[model_providers.quorridane]\nexperimental_bearer_token = \"k\\\"1\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_bearer_token_lines(c.text, "k\"1"), c.expected) << c.name;
    // Reading the expected text back ties writer and reader together: a change in escaping on one
    // side only fails here.
    EXPECT_EQ(bearer_token_in(c.expected), "k\"1") << c.name;
  }
}

}  // namespace
}  // namespace dravnel::dravnel_config
