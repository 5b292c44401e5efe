#include "app/shell/extensions/global_shortcut_gtk.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/shortcut_text.h"
#include "utils/log.h"

namespace dravnel::app::shell {
namespace {

constexpr std::string_view kLogTarget = "dravnel::app::shell::desktop";

// A refused shortcut: "failed to register shortcut <text>: <why>".
constexpr std::string_view kRegisterFailed = "failed to register shortcut ";
constexpr std::string_view kNoSuchKey = "no key of this keyboard gives it";
constexpr std::string_view kNoSuperModifier = "this keyboard has no Super modifier";
constexpr std::string_view kKeyTaken = "the key is taken by another application";

// The modifier bits of a key event's state (the rest are pointer buttons and the keyboard group).
constexpr unsigned kModifierBits = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask |
                                   Mod4Mask | Mod5Mask;

// One grabbed shortcut: the key and modifiers a press must carry. The lock modifiers (Caps Lock,
// Num Lock, Scroll Lock) may be on or off: every combination of them is grabbed with it.
struct Shortcut {
  std::string text;  // as the page wrote it
  KeyCode keycode = 0;
  unsigned modifiers = 0;
  unsigned locks = 0;
};

struct Shortcuts {
  std::shared_ptr<platform::EventSink> events;
  std::map<std::string, Shortcut> bound;  // by accelerator
  bool listening = false;

  Shortcuts() = default;
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;
  ~Shortcuts();
};

bool x11_session() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

Display* x_display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

BridgeResult refuse(const std::string& text, std::string_view why) {
  return fail(std::string(kRegisterFailed) + text + ": " + std::string(why));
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

// A press is matched on the key and the modifiers with the locks taken out, so neither which
// character the key gives under Shift nor a lock that is on changes whether it is the shortcut.
GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress) return GDK_FILTER_CONTINUE;
  const auto& shortcuts = *static_cast<Shortcuts*>(data);
  for (const auto& [accel, s] : shortcuts.bound) {
    if (s.keycode != event->xkey.keycode || s.modifiers != (event->xkey.state & kModifierBits & ~s.locks)) continue;
    OrderedJson payload;
    payload["shortcut"] = s.text;
    payload["state"] = "Pressed";
    shortcuts.events->emit(kShortcutPressedEvent, payload);
  }
  return GDK_FILTER_CONTINUE;
}

Shortcuts::~Shortcuts() {
  if (listening && gdk_display_get_default()) gdk_window_remove_filter(gdk_get_default_root_window(), on_root_event, this);
}

// The key and X modifiers of a GTK accelerator; Super is found on whichever modifier the keyboard
// map puts it.
BridgeResult resolve_key(Shortcut& s, const std::string& accel) {
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accel.c_str(), &keyval, &mods);
  s.keycode = keyval == 0 ? 0 : XKeysymToKeycode(x_display(), keyval);
  if (s.keycode == 0) return refuse(s.text, kNoSuchKey);
  s.modifiers = mods & (ShiftMask | ControlMask | Mod1Mask);
  if (mods & GDK_SUPER_MASK) {
    GdkModifierType super = GDK_SUPER_MASK;
    gdk_keymap_map_virtual_modifiers(gdk_keymap_get_for_display(gdk_display_get_default()), &super);
    if ((super & kModifierBits) == 0) return refuse(s.text, kNoSuperModifier);
    s.modifiers |= super & kModifierBits;
  }
  s.locks = (LockMask | XkbKeysymToModifiers(x_display(), XK_Num_Lock) |
             XkbKeysymToModifiers(x_display(), XK_Scroll_Lock)) & ~s.modifiers;
  return BridgeValue::null();
}

// Grabs (or releases) the shortcut on the root window with every combination of the locks;
// answers false when the X server refused any of them (another client holds that combination).
bool set_grab(const Shortcut& s, bool grab) {
  Display* display = x_display();
  const Window root = DefaultRootWindow(display);
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  // Walks every subset of the lock bits.
  for (unsigned locks = s.locks;; locks = (locks - 1) & s.locks) {
    if (grab)
      XGrabKey(display, s.keycode, s.modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    else
      XUngrabKey(display, s.keycode, s.modifiers | locks, root);
    if (locks == 0) break;
  }
  return gdk_x11_display_error_trap_pop(gdk_display_get_default()) == 0;
}

// Grabs the shortcut unless it is bound already. A refused grab leaves none of its lock
// combinations behind. (X11's headers define `Status` as a macro, so the result is a
// BridgeResult here.)
BridgeResult bind_shortcut(Shortcuts& shortcuts, const std::string& text) {
  const auto accel = TRY(shortcut_to_accelerator(text));
  if (shortcuts.bound.contains(accel)) return BridgeValue::null();
  Shortcut entry{.text = text};
  TRY(resolve_key(entry, accel));
  if (!set_grab(entry, true)) {
    set_grab(entry, false);
    log::warn(kLogTarget, "[shortcut] could not grab {}", text);
    return refuse(text, kKeyTaken);
  }
  if (!shortcuts.listening) {
    gdk_window_add_filter(gdk_get_default_root_window(), on_root_event, &shortcuts);
    shortcuts.listening = true;
  }
  shortcuts.bound.emplace(accel, std::move(entry));
  return BridgeValue::null();
}

BridgeResult register_shortcuts(Shortcuts& shortcuts, const BridgeRequest& r) {
  if (!x11_session()) {
    log::warn(kLogTarget, "[shortcut] {}", kShortcutsUnavailable);
    return fail(std::string(kShortcutsUnavailable));
  }
  for (const auto& text : each_shortcut(r)) TRY(bind_shortcut(shortcuts, text));
  return BridgeValue::null();
}

BridgeResult unregister_shortcuts(Shortcuts& shortcuts, const BridgeRequest& r) {
  for (const auto& text : each_shortcut(r)) {
    const auto accel = TRY(shortcut_to_accelerator(text));
    auto it = shortcuts.bound.find(accel);
    if (it == shortcuts.bound.end()) continue;
    set_grab(it->second, false);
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
