#pragma once
// The title store's commands, all spawned:
//   session_title_list                                    -> {version, sessions}
//   session_title_record_prompt {sessionId, text}         -> {shouldGenerate, promptTextCount,
//                                                             promptTextsForTitle, generationSeq}
//   session_title_set_auto {sessionId, title, promptTextCount}  -> null
//   session_title_set_manual {sessionId, title}           -> null, or "标题不能为空"
//   session_title_delete {sessionId}                      -> null
// Store failures are returned as their texts (session_titles/store.h).
#include <memory>
#include <string_view>

#include "commands/registry.h"
#include "runtime/clock.h"
#include "session_titles/state.h"

namespace dravnel::commands::session_title {

inline constexpr std::string_view kSessionTitleList = "session_title_list";
inline constexpr std::string_view kSessionTitleRecordPrompt = "session_title_record_prompt";
inline constexpr std::string_view kSessionTitleSetAuto = "session_title_set_auto";
inline constexpr std::string_view kSessionTitleSetManual = "session_title_set_manual";
inline constexpr std::string_view kSessionTitleDelete = "session_title_delete";

// `clock` gives the entries' updatedAt.
Status register_session_title_commands(CommandRegistry& registry,
                                       std::shared_ptr<session_titles::SessionTitleState> titles,
                                       std::shared_ptr<runtime::Clock> clock = runtime::default_clock());

}  // namespace dravnel::commands::session_title
