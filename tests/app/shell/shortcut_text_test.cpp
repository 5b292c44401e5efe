/*
 * Checks the translation of shortcut texts from the page into GTK accelerator names, with one
 * table of accepted texts and one of refused texts, whose error must quote the input.
 */
#include "app/shell/shortcut_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace dravnel::app::shell {
namespace {

TEST(ShortcutText, PageShortcutsBecomeGtkAccelerators) {
  // Arrow keys lose their prefix and punctuation gets its GTK key name, so Control+ArrowUp ends in
  // Up and Control+- ends in minus.
  const std::vector<std::pair<const char*, const char*>> good = {
      {"Alt+A", "<Alt>a"},
      {"CommandOrControl+Shift+K", "<Control><Shift>k"},
      {"ctrl+alt+F12", "<Control><Alt>F12"},
      {"Super+Space", "<Super>space"},
      {"Shift+Shift+1", "<Shift>1"},
      // Every key the settings page captures besides letters, digits and function keys.
      {"Control+Insert", "<Control>Insert"},
      {"Alt+PageUp", "<Alt>Page_Up"},
      {"Alt+PageDown", "<Alt>Page_Down"},
      {"Control+ArrowUp", "<Control>Up"},
      {"Control+ArrowDown", "<Control>Down"},
      {"Control+ArrowLeft", "<Control>Left"},
      {"Control+ArrowRight", "<Control>Right"},
      {"Control+-", "<Control>minus"},
      {"Control+=", "<Control>equal"},
      {"Alt+[", "<Alt>bracketleft"},
      {"Alt+]", "<Alt>bracketright"},
      {"Control+Shift+\\", "<Control><Shift>backslash"},
      {"Alt+;", "<Alt>semicolon"},
      {"Alt+'", "<Alt>apostrophe"},
      {"Alt+,", "<Alt>comma"},
      {"Alt+.", "<Alt>period"},
      {"Alt+/", "<Alt>slash"},
      {"Alt+`", "<Alt>grave"},
  };
  for (auto [in, want] : good) {
    auto accel = shortcut_to_accelerator(in);
    ASSERT_TRUE(accel) << in << ": " << accel.error();
    EXPECT_EQ(*accel, want) << in;
  }
  // ArrowUpx shows that a key name must match in full, and Alt+-- that a second punctuation
  // character is not ignored. F0 lies below the first function key.
  for (const char* bad : {"", "Alt+", "Alt", "A+B", "Hyper+A", "Alt++A", "F25", "Alt+<Control>a",
                          "Alt+F0", "Alt+F01x", "Alt+F99999999999999999999", "Alt+ArrowUpx", "Alt+!", "Alt+--"}) {
    auto accel = shortcut_to_accelerator(bad);
    ASSERT_FALSE(accel) << bad;
    // The prefix is followed by the input unchanged; for the empty text it stands alone.
    EXPECT_EQ(accel.error(), std::string(kInvalidShortcut) + bad);
  }
}

}  // namespace
}  // namespace dravnel::app::shell
