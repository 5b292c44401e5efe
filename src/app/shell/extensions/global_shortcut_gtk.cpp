#include "app/shell/extensions/global_shortcut_gtk.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/shortcut_text.h"
#include "utils/log.h"

#if DRAVNEL_HAVE_KEYBINDER
#include <keybinder.h>
#endif

namespace dravnel::app::shell {
namespace {

constexpr std::string_view kLogTarget = "dravnel::app::shell::desktop";

struct Shortcut {
  std::string text;         // as the page wrote it
  std::string accelerator;  // as GTK binds it
  std::shared_ptr<platform::EventSink> events;
};

struct Shortcuts {
  std::shared_ptr<platform::EventSink> events;
  std::map<std::string, std::unique_ptr<Shortcut>> bound;  // by accelerator
  bool keybinder_ready = false;
};

bool x11_session() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

// The shortcuts a request names: "shortcut" and the texts of "shortcuts".
std::vector<std::string> each_shortcut(const BridgeRequest& r) {
  std::vector<std::string> out;
  if (auto one = optional_string(r, "shortcut").value_or(""); !one.empty()) out.push_back(one);
  if (const Json* many = find_arg(r, "shortcuts"); many && many->is_array())
    for (const auto& s : *many)
      if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

#if DRAVNEL_HAVE_KEYBINDER
void on_pressed(const char*, void* data) {
  auto* s = static_cast<Shortcut*>(data);
  OrderedJson payload;
  payload["shortcut"] = s->text;
  payload["state"] = "Pressed";
  s->events->emit(kShortcutPressedEvent, payload);
}

// Grabs the shortcut unless it is bound already. (X11's headers define `Status` as a macro, so
// the result is a BridgeResult here.)
BridgeResult bind_shortcut(Shortcuts& shortcuts, const std::string& text) {
  const auto accel = TRY(shortcut_to_accelerator(text));
  if (shortcuts.bound.contains(accel)) return BridgeValue::null();
  auto entry = std::make_unique<Shortcut>(Shortcut{text, accel, shortcuts.events});
  if (!keybinder_bind(entry->accelerator.c_str(), on_pressed, entry.get())) {
    log::warn(kLogTarget, "[shortcut] could not grab {}", text);
    return fail("failed to register shortcut " + text + ": the key is taken by another application");
  }
  shortcuts.bound.emplace(accel, std::move(entry));
  return BridgeValue::null();
}
#endif

BridgeResult register_shortcuts(Shortcuts& shortcuts, const BridgeRequest& r) {
  if (!x11_session()) {
    log::warn(kLogTarget, "[shortcut] {}", kShortcutsUnavailable);
    return fail(std::string(kShortcutsUnavailable));
  }
#if DRAVNEL_HAVE_KEYBINDER
  if (!shortcuts.keybinder_ready) {
    keybinder_init();
    shortcuts.keybinder_ready = true;
  }
  for (const auto& text : each_shortcut(r)) TRY(bind_shortcut(shortcuts, text));
  return BridgeValue::null();
#else
  (void)shortcuts;
  (void)r;
  return fail(std::string(kShortcutsUnavailable));
#endif
}

BridgeResult unregister_shortcuts(Shortcuts& shortcuts, const BridgeRequest& r) {
  for (const auto& text : each_shortcut(r)) {
    const auto accel = TRY(shortcut_to_accelerator(text));
    auto it = shortcuts.bound.find(accel);
    if (it == shortcuts.bound.end()) continue;
#if DRAVNEL_HAVE_KEYBINDER
    keybinder_unbind_all(it->first.c_str());
#endif
    shortcuts.bound.erase(it);
  }
  return BridgeValue::null();
}

BridgeResult is_registered(Shortcuts& shortcuts, const BridgeRequest& r) {
  const auto accel = TRY(shortcut_to_accelerator(optional_string(r, "shortcut").value_or("")));
  return BridgeValue::of(OrderedJson(shortcuts.bound.contains(accel)));
}

}  // namespace

void register_global_shortcut_extension(BridgeRouter& router,
                                        std::shared_ptr<platform::EventSink> events,
                                        MainPoster post) {
  auto shortcuts = std::make_shared<Shortcuts>();
  shortcuts->events = std::move(events);
  const auto with_shortcuts = [post, shortcuts](BridgeResult (*handler)(Shortcuts&, const BridgeRequest&)) {
    return on_main(post, [shortcuts, handler](const BridgeRequest& r) { return handler(*shortcuts, r); });
  };
  router.add("plugin:global-shortcut|register", with_shortcuts(register_shortcuts));
  router.add("plugin:global-shortcut|unregister", with_shortcuts(unregister_shortcuts));
  router.add("plugin:global-shortcut|is_registered", with_shortcuts(is_registered));
}

}  // namespace dravnel::app::shell
