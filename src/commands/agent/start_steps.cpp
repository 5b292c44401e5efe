/*
 * Prepares what surrounds an agent run: the environment passed to the process and the emptying of
 * the shared tables. Both variable texts end up as valid UTF-8, but by different means, since a
 * damaged data root is repaired in place while a damaged PATH is replaced as a whole.
 */
#include "commands/agent/start_steps.h"

#include "utils/text.h"

namespace dravnel::commands::agent {
namespace {

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the expected length, for example 3 for 0xE2. A sequence that is cut off
    // or invalid costs one byte and one U+FFFD, after which the scan resumes at the next byte:
    // "a\xE2\x82" becomes "a" and two replacements.
    if (lead >= 0xC0) length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length <= bytes.size() && is_valid_utf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

template <class Table>
void clear_table(Table& table) {
  // The lock covers this one table, so during clear_run_tables another thread can find some tables
  // empty and others still filled.
  auto locked = table.lock();
  *locked = {};
}

}  // namespace

::dravnel::vestomar::EnvironmentList agent_environment_list(const dravnel_config::Home& home,
                                                            const paths::Environment& environment) {
  auto root = dravnel_config::data_root_dir(home);
  std::string home_text = root ? lossy_text(root->native()) : std::string(kDataRootWithoutHome);
  auto path = environment.get ? environment.get(kPathVariable) : std::nullopt;
  std::string path_text =
      path && is_valid_utf8(*path) ? std::move(*path) : std::string(kDefaultPath);
  return {{std::string(kTarvinoshVariable), "1"},
          {std::string(kVestomarHomeVariable), std::move(home_text)},
          {std::string(kPathVariable), std::move(path_text)}};
}

void clear_run_tables(::dravnel::vestomar::VestomarState& state) {
  clear_table(*state.pending_approvals);
  clear_table(*state.expert_configurations);
  clear_table(*state.runtime_directories);
  clear_table(*state.workspace_directories);
  clear_table(*state.rollout_paths);
  clear_table(*state.background_conversations);
  clear_table(*state.title_jobs);
  clear_table(*state.rollout_cwd_cache);
}

}  // namespace dravnel::commands::agent
