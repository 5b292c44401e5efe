#include "app/dispatcher.h"

#include <exception>

#include <fmt/format.h>

#include "utils/log.h"

namespace dravnel::app {
namespace {

constexpr std::string_view kLogTarget = "dravnel::app::dispatcher";

// A handler that throws is a fault of ours; the page still gets an answer and the process lives.
commands::CommandResult run_handler(const commands::CommandHandler& handler,
                                    const commands::CommandRequest& request) {
  try {
    return handler(request);
  } catch (const std::exception& e) {
    log::error(kLogTarget, "command {} failed unexpectedly: {}", request.name, e.what());
    return fail(fmt::format("command {} failed unexpectedly: {}", request.name, e.what()));
  } catch (...) {
    log::error(kLogTarget, "command {} failed unexpectedly", request.name);
    return fail(fmt::format("command {} failed unexpectedly", request.name));
  }
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return fmt::format(fmt::runtime(kCommandNotFoundFormat), name);
}

Dispatcher::Dispatcher(std::shared_ptr<const commands::CommandRegistry> registry,
                       runtime::SerialLane& inline_lane, runtime::ThreadPool& pool)
    : registry_(std::move(registry)), inline_lane_(inline_lane), pool_(pool) {}

bool Dispatcher::dispatch(commands::CommandRequest request, Answer answer) const {
  const commands::CommandRegistry::Entry* entry = registry_->find(request.name);
  if (!entry) return false;
  // The registry outlives every task (it is shared into the closure), so the handler reference
  // stays valid while the command runs.
  auto task = [registry = registry_, entry, request = std::move(request),
               answer = std::move(answer)]() mutable {
    answer(run_handler(entry->handler, request));
  };
  if (entry->mode == commands::RunMode::Inline) {
    inline_lane_.post(std::move(task));
  } else {
    pool_.spawn(std::move(task));
  }
  return true;
}

}  // namespace dravnel::app
