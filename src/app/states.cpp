/*
 * Builds the shared state objects and works out where the two JSON stores live. Each object sits
 * behind a shared_ptr, so copies of AppStates refer to the same instances and the same locks.
 */
#include "app/states.h"

namespace dravnel::app {

std::filesystem::path application_support_dir(const paths::Environment& env) {
  if (auto dir = paths::data_dir(env)) return *dir;
  return kRelativeApplicationSupport;
}

Result<AppStates> create_app_states(std::optional<std::filesystem::path> icon_dir,
                                    const paths::Environment& env) {
  AppStates states;
  states.artifact_cache = std::make_shared<commands::files::ArtifactApplicationCache>();
  if (icon_dir) {
    // Without an icon directory the cache keeps its default member value.
    states.artifact_cache->icon_dir = std::make_shared<const std::filesystem::path>(std::move(*icon_dir));
  }
  states.navigation = std::make_shared<notification::NotificationNavigationState>();
  // The only step that can fail; an error returns at once and releases the states made so far.
  states.vestomar = TRY(vestomar::VestomarState::create(paths::home_dir(env)));
  states.expert_skills = std::make_shared<expert_skills::ExpertSkillsState>();
  const auto support = application_support_dir(env) / kApplicationFolder;
  states.session_title = std::make_shared<session_titles::SessionTitleState>();
  states.session_title->file = support / kSessionMetadataFile;
  states.assistant_reaction = std::make_shared<assistant_reactions::AssistantReactionState>();
  states.assistant_reaction->file = support / kAssistantReactionsFile;
  return states;
}

}  // namespace dravnel::app
