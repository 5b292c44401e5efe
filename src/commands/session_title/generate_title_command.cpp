/*
 * Builds the title generator and registers the command that feeds it. The generator is created
 * with the job runner already bound to its dependencies, so the command handler only has to read
 * its arguments and pass them to request.
 */
#include "commands/session_title/generate_title_command.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dravnel::commands::session_title {

std::shared_ptr<session_titles::TitleGenerator> make_title_generator(const TitleGenerationDeps& deps) {
  // deps.state must not be null, as its members are read here while the generator is being built.
  session_titles::TitleJobDeps job_deps{deps.events, deps.state->client_slot,
                                        deps.state->background_conversations, deps.titles,
                                        deps.settings};
  // job_deps is captured by value, so jobs can still run after the caller's deps is gone.
  return session_titles::TitleGenerator::create(
      deps.events, deps.state->title_jobs,
      [job_deps](const ::dravnel::vestomar::TitleJob& job) { session_titles::run_title_job(job_deps, job); });
}

Status register_generate_title_command(CommandRegistry& registry,
                                       std::shared_ptr<session_titles::TitleGenerator> generator) {
  return registry.add(std::string(kVestomarGenerateSessionTitle), RunMode::Spawned,
                      [generator](const CommandRequest& request) -> CommandResult {
                        Args args(request);
                        auto session_id = TRY(args.get<std::string>("sessionId"));
                        const auto prompts = TRY(args.get<std::vector<std::string>>("promptTexts"));
                        const auto count = TRY(args.get<std::uint64_t>("promptTextCount"));
                        const auto seq = TRY(args.get<std::uint64_t>("generationSeq"));
                        // The prompt count is passed on as received and is not compared with the
                        // size of prompts. Only unreadable arguments make this handler return an
                        // error.
                        generator->request(std::move(session_id), prompts, count, seq);
                        return OrderedJson(nullptr);
                      });
}

}  // namespace dravnel::commands::session_title
