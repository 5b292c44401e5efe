/*
 * Checks the UTF-8 text helpers, the millisecond clock and the operating system error texts,
 * mostly through tables that pair an input with its exact output. Limits are in bytes except where
 * characters are counted, so multi-byte characters placed near a limit show whether a cut falls
 * between characters or inside one.
 */
#include "utils/text.h"

#include <cerrno>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "utils/os_error.h"

namespace dravnel {
namespace {

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Trimming comes before measuring: U+3000, 180 letters, U+00A0 and a space make 3 + 180 + 2 + 1 =
// 186 bytes, yet the letters come back uncut. The ellipsis is not counted in the limit, so a cut
// result can be longer than 180 bytes.
TEST(TruncatePreview, TrimsThenCutsAtACharacterBoundaryWithin180Bytes) {
  const std::string a180(180, 'a');
  // After 179 letters a three-byte character would end at byte 182, so it is dropped whole.
  // substr(1) leaves 178 letters, after which a two-byte character ends exactly at 180 and stays.
  const std::string a179(179, 'a');
  const TextCase cases[] = {
      {"short_text_trimmed", "  hello \n", "hello"},
      {"exactly_180_bytes_unchanged", a180, a180},
      {"181_ascii_bytes_cut", a180 + "b", a180 + "…"},
      {"three_byte_character_at_179_left_out_whole", a179 + "漢" + "zz", a179 + "…"},
      {"two_byte_character_ending_at_180_kept", a179.substr(1) + "é" + "z", a179.substr(1) + "é…"},
      {"measured_after_trimming", "\u3000" + a180 + "\u00a0 ", a180},
      {"white_space_only", " \t\u3000\n", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_preview(c.input), c.expected) << c.name;
}

// U+200B and U+FEFF look blank but lack the Unicode White_Space property, so they stay. An invalid
// byte at an edge stops the trimming, which leaves the spaces behind it in place.
TEST(TrimUnicode, RemovesExactlyTheWhiteSpaceCharacters) {
  const TextCase cases[] = {
      {"ideographic_space", "\u3000x\u3000", "x"},
      {"no_break_space", "\u00a0x\u00a0", "x"},
      {"line_separator", "\u2028x\u2029", "x"},
      {"next_line_and_ogham", "\u0085\u1680x", "x"},
      {"narrow_and_math_spaces", "x\u202f\u205f", "x"},
      {"ascii_controls", "\t\n\v\f\r x", "x"},
      {"zero_width_space_is_not_white_space", "\u200bx\u200b", "\u200bx\u200b"},
      {"byte_order_mark_is_not_white_space", "\ufeffx", "\ufeffx"},
      {"inner_space_kept", " a b ", "a b"},
      {"invalid_byte_at_edge_kept", "\xff x \xff", "\xff x \xff"},
      {"only_white_space", "\u3000 \u2028", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.input), c.expected) << c.name;
}

// A run may mix kinds of white space: "\n\r\n" between b and c becomes a single space.
TEST(FoldWhiteSpace, EveryRunBecomesOneSpaceAndTheEndsGo) {
  const TextCase cases[] = {
      {"tabs_and_line_feeds", " a\t\tb\n\r\nc ", "a b c"},
      {"no_break_and_ideographic_spaces", "\u00a0a\u3000\u3000b\u2028", "a b"},
      {"cjk_and_non_bmp_kept_whole", "\u4f60\u597d \U0001F600", "\u4f60\u597d \U0001F600"},
      {"zero_width_space_is_text", "a\u200bb", "a\u200bb"},
      {"white_space_only", " \t\u3000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_white_space(c.input), c.expected) << c.name;
}

// F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80 80 would be one past it. The overlong
// cases spell a code point with more bytes than it needs. The NUL case passes its length, because
// the const char* constructor would stop at the NUL.
TEST(Utf8, StrictValidity) {
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"ascii", "abc", true},
      {"two_three_four_byte", "é漢😀", true},
      {"highest_code_point", "\xF4\x8F\xBF\xBF", true},
      {"beyond_highest_code_point", "\xF4\x90\x80\x80", false},
      {"overlong_two_byte", "\xC0\xAF", false},
      {"overlong_three_byte", "\xE0\x80\xAF", false},
      {"overlong_four_byte", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"cut_character", "a\xE6\xBC", false},
      {"stray_continuation", "\x80", false},
      {"nul_is_valid", std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.name;
}

TEST(Utf8, CharacterCountsAndBoundaries) {
  const std::string text = "a漢😀b";  // 1 + 3 + 4 + 1 bytes
  EXPECT_EQ(count_chars(text), 4u);
  EXPECT_EQ(take_chars(text, 0), "");
  EXPECT_EQ(take_chars(text, 2), "a漢");
  EXPECT_EQ(take_chars(text, 3), "a漢😀");
  EXPECT_EQ(take_chars(text, 10), text);

  // Characters start at bytes 0, 1, 4 and 8, and the text ends at 9. A maximum of 7 lies inside
  // the emoji and goes back to 4, while 100 is clamped to 9.
  const struct {
    std::size_t max;
    std::size_t boundary;
  } boundaries[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {7, 4}, {8, 8}, {9, 9}, {100, 9}};
  for (const auto& b : boundaries) {
    EXPECT_EQ(floor_char_boundary(text, b.max), b.boundary) << "max " << b.max;
  }
}

TEST(PathText, TrimmedAndAbsentWhenBlank) {
  EXPECT_EQ(path_text(std::nullopt), std::nullopt);
  EXPECT_EQ(path_text(""), std::nullopt);
  EXPECT_EQ(path_text(" \t\u3000 "), std::nullopt);
  EXPECT_EQ(path_text("  /tmp/a b/c.txt \n"), "/tmp/a b/c.txt");

  EXPECT_EQ(path_to_utf8("/home/u/文件"), "/home/u/文件");
  // A path that is not valid UTF-8 gives nullopt, not a text with replacement characters.
  EXPECT_EQ(path_to_utf8(std::filesystem::path("/home/\xff")), std::nullopt);
}

TEST(NowMillis, CountsMillisecondsSince1970) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto now = now_millis();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Reading the clock before and after brackets the value without a tolerance.
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

TEST(OsError, DescriptionThenNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(error_code_text(std::error_code(EACCES, std::system_category())),
            "Permission denied (os error 13)");
  // std::errc codes belong to the generic category, not the system one, and still get the number
  // appended.
  EXPECT_EQ(error_code_text(std::make_error_code(std::errc::not_a_directory)),
            "Not a directory (os error 20)");
  // Codes of other categories keep their own message.
  EXPECT_EQ(error_code_text(std::make_error_code(std::io_errc::stream)),
            std::make_error_code(std::io_errc::stream).message());
  // Set directly before the call, since library calls in between could overwrite errno.
  errno = EEXIST;
  EXPECT_EQ(last_os_error_text(), "File exists (os error 17)");
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

}  // namespace
}  // namespace dravnel
