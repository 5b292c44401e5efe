#include "app/shell/desktop_extensions_gtk.h"

#include <gdk/gdkx.h>

#include <map>
#include <memory>
#include <string>

#include "app/shell/shortcut_text.h"
#include "platform/linux/gtk_callback.h"
#include "utils/log.h"

#if DRAVNEL_HAVE_KEYBINDER
#include <keybinder.h>
#endif

namespace dravnel::app::shell {
namespace {

constexpr std::string_view kLogTarget = "dravnel::app::shell::desktop";

using platform::linux_desktop::to_callback;

std::string text_arg(const BridgeRequest& r, std::string_view key) {
  if (r.args.is_object() && r.args.contains(key) && r.args[std::string(key)].is_string())
    return r.args[std::string(key)].get<std::string>();
  return {};
}

bool flag_arg(const BridgeRequest& r, std::string_view key) {
  return r.args.is_object() && r.args.contains(key) && r.args[std::string(key)].is_boolean() &&
         r.args[std::string(key)].get<bool>();
}

struct Shortcut {
  std::string text;         // as the page wrote it
  std::string accelerator;  // as GTK binds it
  std::shared_ptr<platform::EventSink> events;
};

bool x11_session() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

}  // namespace

struct DesktopExtensions::State {
  GtkWindow* window = nullptr;
  std::shared_ptr<platform::EventSink> events;
  std::map<std::string, std::unique_ptr<Shortcut>> shortcuts;  // by accelerator
  bool keybinder_ready = false;
};

DesktopExtensions::DesktopExtensions(GtkWindow* window, std::shared_ptr<platform::EventSink> events,
                                     Poster run_on_main)
    : state_(std::make_shared<State>()), run_on_main_(run_on_main) {
  state_->window = window;
  state_->events = std::move(events);
}

DesktopExtensions::~DesktopExtensions() = default;

void DesktopExtensions::register_commands(BridgeRouter& router) {
  auto state = state_;
  auto poster = run_on_main_;
  auto on_main = [poster](std::function<void(const BridgeRequest&, BridgeAnswer)> fn) {
    auto shared = std::make_shared<decltype(fn)>(std::move(fn));
    return [poster, shared](const BridgeRequest& request, BridgeAnswer answer) {
      poster([shared, request, answer = std::move(answer)]() mutable { (*shared)(request, std::move(answer)); });
    };
  };

  // dialog|open {directory?, multiple?, title?, defaultPath?, filters?: [{name, extensions}]}:
  // null when cancelled, else a path (or a list of paths with `multiple`).
  router.add("plugin:dialog|open", on_main([state](const BridgeRequest& r, BridgeAnswer answer) {
    const bool directory = flag_arg(r, "directory");
    const bool multiple = flag_arg(r, "multiple");
    std::string title = text_arg(r, "title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), state->window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    if (const auto start = text_arg(r, "defaultPath"); !start.empty())
      gtk_file_chooser_set_current_folder(fc, start.c_str());
    if (r.args.is_object() && r.args.contains("filters") && r.args["filters"].is_array()) {
      for (const auto& f : r.args["filters"]) {
        if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (f.contains("name") && f["name"].is_string())
          gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
        for (const auto& ext : f["extensions"])
          if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(fc, filter);
      }
    }
    struct Pending {
      BridgeAnswer answer;
      bool multiple;
    };
    auto* pending = new Pending{std::move(answer), multiple};
    g_signal_connect(chooser, "response",
                     to_callback(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                       OrderedJson result = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         OrderedJson list = OrderedJson::array();
                         for (GSList* it = files; it; it = it->next) {
                           list.push_back(static_cast<char*>(it->data));
                           g_free(it->data);
                         }
                         g_slist_free(files);
                         if (p->multiple) result = list;
                         else if (!list.empty()) result = list[0];
                       }
                       g_object_unref(dialog);
                       p->answer(BridgeValue::of(result));
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }));

  // global-shortcut|register {shortcut} / {shortcuts: [...]}, unregister, is_registered. A press
  // emits "global-shortcut://pressed" {shortcut, state: "Pressed"}.
  auto each_shortcut = [](const BridgeRequest& r) {
    std::vector<std::string> out;
    if (auto one = text_arg(r, "shortcut"); !one.empty()) out.push_back(one);
    if (r.args.is_object() && r.args.contains("shortcuts") && r.args["shortcuts"].is_array())
      for (const auto& s : r.args["shortcuts"])
        if (s.is_string()) out.push_back(s.get<std::string>());
    return out;
  };
  router.add("plugin:global-shortcut|register", on_main([state, each_shortcut](const BridgeRequest& r, BridgeAnswer answer) {
    if (!x11_session()) {
      log::warn(kLogTarget, "[shortcut] {}", kShortcutsUnavailable);
      answer(fail(std::string(kShortcutsUnavailable)));
      return;
    }
#if DRAVNEL_HAVE_KEYBINDER
    if (!state->keybinder_ready) {
      keybinder_init();
      state->keybinder_ready = true;
    }
    for (const auto& text : each_shortcut(r)) {
      auto accel = shortcut_to_accelerator(text);
      if (!accel) {
        answer(fail(accel.error()));
        return;
      }
      if (state->shortcuts.contains(*accel)) continue;
      auto entry = std::make_unique<Shortcut>(Shortcut{text, *accel, state->events});
      const bool bound = keybinder_bind(
          entry->accelerator.c_str(),
          +[](const char*, void* data) {
            auto* s = static_cast<Shortcut*>(data);
            OrderedJson payload;
            payload["shortcut"] = s->text;
            payload["state"] = "Pressed";
            s->events->emit(kShortcutPressedEvent, payload);
          },
          entry.get());
      if (!bound) {
        log::warn(kLogTarget, "[shortcut] could not grab {}", text);
        answer(fail("failed to register shortcut " + text + ": the key is taken by another application"));
        return;
      }
      state->shortcuts.emplace(*accel, std::move(entry));
    }
    answer(BridgeValue::null());
#else
    (void)state;
    (void)each_shortcut;
    (void)r;
    answer(fail(std::string(kShortcutsUnavailable)));
#endif
  }));
  router.add("plugin:global-shortcut|unregister", on_main([state, each_shortcut](const BridgeRequest& r, BridgeAnswer answer) {
    for (const auto& text : each_shortcut(r)) {
      auto accel = shortcut_to_accelerator(text);
      if (!accel) {
        answer(fail(accel.error()));
        return;
      }
      auto it = state->shortcuts.find(*accel);
      if (it == state->shortcuts.end()) continue;
#if DRAVNEL_HAVE_KEYBINDER
      keybinder_unbind_all(it->first.c_str());
#endif
      state->shortcuts.erase(it);
    }
    answer(BridgeValue::null());
  }));
  router.add("plugin:global-shortcut|is_registered", on_main([state](const BridgeRequest& r, BridgeAnswer answer) {
    auto accel = shortcut_to_accelerator(text_arg(r, "shortcut"));
    if (!accel) {
      answer(fail(accel.error()));
      return;
    }
    answer(BridgeValue::of(OrderedJson(state->shortcuts.contains(*accel))));
  }));
}

}  // namespace dravnel::app::shell
