#include "app/shell/shortcut_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace dravnel::app::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kModifiers = {{
    {"alt", "<Alt>"}, {"option", "<Alt>"}, {"ctrl", "<Control>"}, {"control", "<Control>"},
    {"commandorcontrol", "<Control>"}, {"cmdorctrl", "<Control>"}, {"shift", "<Shift>"},
    {"super", "<Super>"}, {"meta", "<Super>"}, {"cmd", "<Super>"}, {"command", "<Super>"},
    {"win", "<Super>"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kKeys = {{
    {"space", "space"}, {"enter", "Return"}, {"return", "Return"}, {"tab", "Tab"},
    {"escape", "Escape"}, {"esc", "Escape"}, {"backspace", "BackSpace"}, {"delete", "Delete"},
    {"up", "Up"}, {"down", "Down"}, {"left", "Left"}, {"right", "Right"}, {"home", "Home"},
    {"end", "End"},
}};

}  // namespace

Result<std::string> shortcut_to_accelerator(std::string_view shortcut) {
  const auto refuse = [&] { return fail(std::string(kInvalidShortcut) + std::string(shortcut)); };
  std::string modifiers;
  std::string key;
  std::size_t start = 0;
  while (start <= shortcut.size()) {
    const auto plus = shortcut.find('+', start);
    const auto part = shortcut.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (part.empty()) return refuse();
    const std::string name = lower(part);
    const auto mod = std::ranges::find(kModifiers, std::string_view(name), &std::pair<std::string_view, std::string_view>::first);
    if (mod != kModifiers.end()) {
      if (modifiers.find(mod->second) == std::string::npos) modifiers += mod->second;
    } else {
      if (!key.empty()) return refuse();
      const auto named = std::ranges::find(kKeys, std::string_view(name), &std::pair<std::string_view, std::string_view>::first);
      if (named != kKeys.end()) {
        key = named->second;
      } else if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
        key = name;
      } else if (name.size() >= 2 && name[0] == 'f' &&
                 std::ranges::all_of(name.substr(1), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
                 std::stoi(name.substr(1)) >= 1 && std::stoi(name.substr(1)) <= 24) {
        key = "F" + name.substr(1);
      } else {
        return refuse();
      }
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (key.empty()) return refuse();
  return modifiers + key;
}

}  // namespace dravnel::app::shell
