#pragma once
// The base instructions: the system instructions every conversation of the product receives,
// built from a fixed template (base_instructions_template.inc), the configured model and the
// conversation's directory.
#include <optional>
#include <string>
#include <string_view>

#include "dravnel_config/agent_paths.h"

namespace dravnel::vestomar {

inline constexpr std::string_view kBoundWorkspaceHeading = "## Bound Workspace";
// Seven lines; {workspace} is the bound workspace, inserted unchanged.
inline constexpr std::string_view kBoundWorkspaceSection =
    "## Bound Workspace\n"
    "\n"
    "This conversation remains bound to `{workspace}`. Continue the ordinary conversation even if "
    "this directory is missing or inaccessible.\n"
    "- Use this exact path for file operations; if it was deleted or moved, recreate it at this "
    "path when that is permitted.\n"
    "- Never substitute the runtime working directory or any other directory for it.\n"
    "- If access to it is denied, ask the user to authorise access, or to start a new task and "
    "select the directory again.\n"
    "- It is only the default location for deliverables: a destination the user names explicitly "
    "(the Desktop, Documents, an absolute path) wins, even when the workspace lies inside it.\n";

// The whole template with its slots {model}, {paths} and {bound} unfilled.
std::string_view base_instructions_template();

// Fills the template: the model is configured_model (or the default model), the accessible path
// is `bound` when given, else `directory`, trimmed (the home directory when that is blank), and
// the bound-workspace section appears whenever `bound` is given, even when it is empty.
std::string build_base_instructions(std::string_view directory,
                                    std::optional<std::string_view> bound,
                                    const dravnel_config::Home& home = paths::home_dir());

}  // namespace dravnel::vestomar
