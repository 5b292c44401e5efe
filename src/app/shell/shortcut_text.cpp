/*
 * Turns a shortcut as the page writes it into a GTK accelerator string. The text is split at each
 * plus sign and every part is lowercased, then matched against the modifier table first and the
 * key rules after it. Modifiers gather in the order written and the single key goes last, so
 * "Shift+Ctrl+K" gives "<Shift><Control>k". A part that fits neither refuses the whole shortcut.
 */
#include "app/shell/shortcut_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace dravnel::app::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Names must be lowercase here, since lookups use lowered text. "cmd" maps to Super, but
// "cmdorctrl" maps to Control.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kModifiers = {{
    {"alt", "<Alt>"}, {"option", "<Alt>"}, {"ctrl", "<Control>"}, {"control", "<Control>"},
    {"commandorcontrol", "<Control>"}, {"cmdorctrl", "<Control>"}, {"shift", "<Shift>"},
    {"super", "<Super>"}, {"meta", "<Super>"}, {"cmd", "<Super>"}, {"command", "<Super>"},
    {"win", "<Super>"},
}};

// Named keys and the punctuation keys the settings page captures, by their X key names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kKeys = {{
    {"space", "space"}, {"enter", "Return"}, {"return", "Return"}, {"tab", "Tab"},
    {"escape", "Escape"}, {"esc", "Escape"}, {"backspace", "BackSpace"}, {"delete", "Delete"},
    {"insert", "Insert"}, {"up", "Up"}, {"down", "Down"}, {"left", "Left"}, {"right", "Right"},
    {"arrowup", "Up"}, {"arrowdown", "Down"}, {"arrowleft", "Left"}, {"arrowright", "Right"},
    {"home", "Home"}, {"end", "End"}, {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
    {"-", "minus"}, {"=", "equal"}, {"[", "bracketleft"}, {"]", "bracketright"},
    {"\\", "backslash"}, {";", "semicolon"}, {"'", "apostrophe"}, {",", "comma"},
    {".", "period"}, {"/", "slash"}, {"`", "grave"},
}};

// The number of a function key name "f1".."f99"; 0 for any other name (a longer run of digits
// is no key, and must not overflow).
int function_key_number(std::string_view name) {
  if (name.size() < 2 || name.size() > 3 || name[0] != 'f') return 0;
  int number = 0;
  for (char c : name.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    // For "f12" this goes 1, then 1 * 10 + 2 = 12.
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

Result<std::string> shortcut_to_accelerator(std::string_view shortcut) {
  const auto refuse = [&] { return fail(std::string(kInvalidShortcut) + std::string(shortcut)); };
  std::string modifiers;
  std::string key;
  std::size_t start = 0;
  // The bound includes size() so that an empty text or a trailing plus, as in "Alt+", still yields
  // one empty part and is refused.
  while (start <= shortcut.size()) {
    const auto plus = shortcut.find('+', start);
    const auto part = shortcut.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (part.empty()) return refuse();
    const std::string name = lower(part);
    const auto mod = std::ranges::find(kModifiers, std::string_view(name), &std::pair<std::string_view, std::string_view>::first);
    if (mod != kModifiers.end()) {
      // Aliases share one accelerator name, so "Ctrl+Control+K" adds "<Control>" once.
      if (modifiers.find(mod->second) == std::string::npos) modifiers += mod->second;
    } else {
      if (!key.empty()) return refuse();
      const auto named = std::ranges::find(kKeys, std::string_view(name), &std::pair<std::string_view, std::string_view>::first);
      if (named != kKeys.end()) {
        key = named->second;
      } else if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        // The key stays lowercase: "Alt+A" gives "<Alt>a".
        key = name;
      } else if (auto number = function_key_number(name); number >= 1 && number <= 24) {
        key = "F" + std::to_string(number);
      } else {
        return refuse();
      }
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached with modifiers alone, such as "Ctrl+Shift".
  if (key.empty()) return refuse();
  return modifiers + key;
}

}  // namespace dravnel::app::shell
