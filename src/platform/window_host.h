#pragma once
// The application's single window ("main") as the back end sees it. Every operation may be called
// from any thread: the desktop implementation runs it on the main thread. Failures of showing,
// hiding and focusing are ignored by every caller, so the operations report none.
#include <memory>
#include <mutex>
#include <string>

#include "utils/result.h"

namespace dravnel::platform {

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
  virtual bool is_visible() = 0;
  // Hands the title-bar layout `mode` to the main thread and returns at once; the layout's own
  // failures are logged there. Fails only when the work cannot be handed over.
  virtual Status post_chrome_mode(std::string mode) = 0;
};

// The show operations: unminimize, show, focus (tray, second launch, deep link); and show,
// unminimize, focus (a notification click).
inline void show_main_window(WindowHost& window) {
  window.unminimize();
  window.show();
  window.focus();
}
inline void show_main_window_from_notification(WindowHost& window) {
  window.show();
  window.unminimize();
  window.focus();
}

inline constexpr std::string_view kNoMainWindow = "main window not available";

// A WindowHost that forwards to the real window once it exists. Commands are built before the
// window, so they hold this slot; before bind() (and after unbind()) the show operations do
// nothing and post_chrome_mode fails with kNoMainWindow.
class WindowHostSlot final : public WindowHost {
 public:
  void bind(std::shared_ptr<WindowHost> target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
  }
  void unbind() { bind(nullptr); }

  void unminimize() override { if (auto t = get()) t->unminimize(); }
  void show() override { if (auto t = get()) t->show(); }
  void focus() override { if (auto t = get()) t->focus(); }
  void hide() override { if (auto t = get()) t->hide(); }
  bool is_visible() override { auto t = get(); return t && t->is_visible(); }
  Status post_chrome_mode(std::string mode) override {
    auto t = get();
    if (!t) return fail(std::string(kNoMainWindow));
    return t->post_chrome_mode(std::move(mode));
  }

 private:
  std::shared_ptr<WindowHost> get() {
    std::lock_guard lock(mutex_);
    return target_;
  }
  std::mutex mutex_;
  std::shared_ptr<WindowHost> target_;
};

}  // namespace dravnel::platform
