#pragma once
// The six process-lifetime states, created once at start-up in this order and handed to the
// commands and hooks that use them.
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "assistant_reactions/state.h"
#include "commands/files/application_cache.h"
#include "expert_skills/state.h"
#include "notification/navigation_state.h"
#include "session_titles/state.h"
#include "utils/paths.h"
#include "utils/result.h"
#include "vestomar/state.h"

namespace dravnel::app {

struct AppStates {
  std::shared_ptr<commands::files::ArtifactApplicationCache> artifact_cache;
  std::shared_ptr<notification::NotificationNavigationState> navigation;
  std::shared_ptr<vestomar::VestomarState> vestomar;
  std::shared_ptr<expert_skills::ExpertSkillsState> expert_skills;
  std::shared_ptr<session_titles::SessionTitleState> session_title;
  std::shared_ptr<assistant_reactions::AssistantReactionState> assistant_reaction;
};

inline constexpr std::string_view kApplicationFolder = "Dravnel";
inline constexpr std::string_view kSessionMetadataFile = "session-metadata.json";
inline constexpr std::string_view kAssistantReactionsFile = "assistant-reactions.json";
inline constexpr std::string_view kRelativeApplicationSupport = "Application Support";

// The folder that holds "Dravnel/session-metadata.json" and "Dravnel/assistant-reactions.json":
// the user's data directory, else the relative "Application Support" when there is no home at
// all (never reached in practice: the agent state needs a home and is created first).
std::filesystem::path application_support_dir(const paths::Environment& env);

// Creates the states in order; nothing is created on disk. Fails only when there is no home
// directory (the agent state's texts).
Result<AppStates> create_app_states(std::optional<std::filesystem::path> icon_dir,
                                    const paths::Environment& env = paths::Environment::process());

}  // namespace dravnel::app
