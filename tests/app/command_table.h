/*
 * Holds the expected command names and run modes as compile-time data, written out by hand so that
 * tests can compare it with the registry the application really builds. Nothing here registers or
 * runs a command. A new, renamed or removed command, or one that changes its mode, has to be
 * changed here as well as in the application, or the tests that compare the two will fail.
 */
#pragma once
// The sixty-five application commands and how each runs: inline (one at a time on the inline
// lane) or spawned (on the task pool).
#include <array>
#include <string_view>

#include "commands/registry.h"

namespace dravnel::testing {

// One expected command. The name is a view, which is fine for the string literals below because
// they last for the whole program; a name built at run time would need an owner elsewhere.
struct CommandRow {
  std::string_view name;
  commands::RunMode mode;
};

using commands::RunMode;
// The size is part of the type. One row too many does not compile, while one too few compiles and
// leaves a last row with an empty name, so change the number together with the rows. Of the 65
// rows, 27 are Inline and 38 Spawned, and the Inline count is checked by a test too. Order carries
// no meaning: rows are grouped by subject and searched from the front.
inline constexpr std::array<CommandRow, 65> kAllCommands = {{
    {"auth_clear_token", RunMode::Inline},
    {"auth_restore_token", RunMode::Inline},
    {"auth_store_token", RunMode::Inline},
    {"autostart_disable", RunMode::Inline},
    {"autostart_enable", RunMode::Inline},
    {"autostart_is_enabled", RunMode::Inline},
    {"check_permissions", RunMode::Inline},
    {"dravnel_set_api_key", RunMode::Inline},
    {"get_auto_start", RunMode::Inline},
    {"get_managed_directory_root", RunMode::Inline},
    {"get_quick_wake_shortcut", RunMode::Inline},
    {"notification_navigation_ready", RunMode::Inline},
    {"open_permission_settings", RunMode::Inline},
    {"request_location_permission", RunMode::Spawned},
    {"request_notification_permission", RunMode::Inline},
    {"send_desktop_notification", RunMode::Spawned},
    {"set_auto_start", RunMode::Inline},
    {"set_quick_wake_shortcut", RunMode::Inline},
    {"set_window_chrome_mode", RunMode::Inline},
    {"vestomar_start", RunMode::Spawned},
    {"vestomar_stop", RunMode::Spawned},
    {"vestomar_stop_and_wait", RunMode::Spawned},
    {"assistant_reaction_clear", RunMode::Spawned},
    {"assistant_reaction_delete_session", RunMode::Spawned},
    {"assistant_reaction_list", RunMode::Spawned},
    {"assistant_reaction_set", RunMode::Spawned},
    {"session_title_delete", RunMode::Spawned},
    {"session_title_list", RunMode::Spawned},
    {"session_title_record_prompt", RunMode::Spawned},
    {"session_title_set_auto", RunMode::Spawned},
    {"session_title_set_manual", RunMode::Spawned},
    {"vestomar_activate_session", RunMode::Spawned},
    {"vestomar_delete_session", RunMode::Spawned},
    {"vestomar_generate_session_title", RunMode::Spawned},
    {"vestomar_health", RunMode::Spawned},
    {"vestomar_interrupt", RunMode::Spawned},
    {"vestomar_list_approvals", RunMode::Spawned},
    {"vestomar_list_sessions", RunMode::Spawned},
    {"vestomar_load_rollout_history", RunMode::Inline},
    {"vestomar_new_session", RunMode::Spawned},
    {"vestomar_respond_approval", RunMode::Spawned},
    {"vestomar_respond_user_input", RunMode::Spawned},
    {"vestomar_send_message", RunMode::Spawned},
    {"vestomar_configure_expert_session", RunMode::Spawned},
    {"vestomar_decide_expert_question", RunMode::Spawned},
    {"vestomar_expert_definition", RunMode::Spawned},
    {"vestomar_expert_history", RunMode::Spawned},
    {"vestomar_expert_policy", RunMode::Spawned},
    {"vestomar_expert_recovery", RunMode::Spawned},
    {"vestomar_expert_replay", RunMode::Spawned},
    {"vestomar_prepare_expert_skills", RunMode::Spawned},
    {"vestomar_record_expert_offer", RunMode::Spawned},
    {"artifact_compatible_applications", RunMode::Spawned},
    {"attachment_image_data_url", RunMode::Inline},
    {"check_attachment_paths", RunMode::Inline},
    {"check_workspace_directory", RunMode::Inline},
    {"directory_file_list", RunMode::Inline},
    {"directory_file_read", RunMode::Inline},
    {"get_tmp_upload_dir", RunMode::Inline},
    {"open_artifact_with_application", RunMode::Spawned},
    {"open_artifact_with_system_dialog", RunMode::Spawned},
    {"open_workspace_directory", RunMode::Spawned},
    {"upload_copy_file_to_directory", RunMode::Inline},
    {"upload_delete_file", RunMode::Inline},
    {"upload_save_paste_file", RunMode::Inline},
}};

}  // namespace dravnel::testing
