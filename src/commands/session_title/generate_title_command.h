#pragma once
// vestomar_generate_session_title {sessionId, promptTexts, promptTextCount, generationSeq}
// (spawned): files a title job and answers null at once; it never fails. The job's progress
// reaches the page as the title events (session_titles/title_queue.h, title_job.h).
#include <memory>
#include <string_view>

#include "commands/registry.h"
#include "platform/event_sink.h"
#include "session_titles/state.h"
#include "session_titles/title_job.h"
#include "session_titles/title_queue.h"
#include "vestomar/state.h"

namespace dravnel::commands::session_title {

inline constexpr std::string_view kVestomarGenerateSessionTitle = "vestomar_generate_session_title";

struct TitleGenerationDeps {
  std::shared_ptr<platform::EventSink> events;
  std::shared_ptr<::dravnel::vestomar::VestomarState> state;
  std::shared_ptr<session_titles::SessionTitleState> titles;
  session_titles::TitleJobSettings settings;
};

// The generator whose jobs run run_title_job with these parts.
std::shared_ptr<session_titles::TitleGenerator> make_title_generator(const TitleGenerationDeps& deps);

Status register_generate_title_command(CommandRegistry& registry,
                                       std::shared_ptr<session_titles::TitleGenerator> generator);

}  // namespace dravnel::commands::session_title
