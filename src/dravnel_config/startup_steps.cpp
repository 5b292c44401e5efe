/*
 * Brings the config file and the built-in Skill into shape at start and turns each outcome into
 * log lines. The default file has to come first, because force_default_model changes nothing when
 * there is no file. That default text already holds the shortcut and auto_start, so after a fresh
 * creation the last two steps find their keys and write nothing.
 */
#include "dravnel_config/startup_steps.h"

#include "dravnel_config/config_file.h"
#include "utils/log.h"

namespace dravnel::dravnel_config {
namespace {

constexpr std::string_view kLogTarget = "dravnel::dravnel_config";

}  // namespace

void ensure_default_config(const Home& home) {
  auto created = write_default_config(home);
  if (!created) {
    log::warn(kLogTarget, "[dravnel_config] Warning: {}", created.error());
  } else if (*created) {
    // The outer test asks whether the call failed, this one whether a file was created; an
    // existing file logs nothing.
    log::debug(kLogTarget,
               "[dravnel_config] Created default config at ~/.dravnel/.vestomar/config.toml");
  }
}

void ensure_default_model(const Home& home) {
  auto changed = force_default_model(home);
  if (!changed) {
    log::warn(kLogTarget, "[dravnel_config] Warning: {}", changed.error());
  } else if (*changed) {
    log::debug(kLogTarget, "[dravnel_config] Updated config model to default: {}", kDefaultModel);
  }
}

void ensure_quick_wake_shortcut(const Home& home) {
  if (read_quick_wake_shortcut(home)) return;
  if (auto written = write_quick_wake_shortcut(kDefaultQuickWakeShortcut, home); !written) {
    log::error(kLogTarget, "[dravnel_config] Failed to add quick_wake_shortcut: {}", written.error());
    return;
  }
  log::info(kLogTarget, "[dravnel_config] Added default quick_wake_shortcut to config");
}

void ensure_auto_start(const Home& home) {
  // This tests presence, not the value: `auto_start = false` is a filled optional, so the user's
  // choice stays.
  if (read_auto_start(home)) return;
  if (auto written = write_auto_start(true, home); !written) {
    log::error(kLogTarget, "[dravnel_config] Failed to add auto_start: {}", written.error());
    return;
  }
  log::info(kLogTarget, "[dravnel_config] Added default auto_start to config");
}

void run_startup_config_steps(const Home& home) {
  ensure_default_config(home);
  ensure_default_model(home);
  install_markitdown_skill(home);
  ensure_quick_wake_shortcut(home);
  ensure_auto_start(home);
}

}  // namespace dravnel::dravnel_config
