#pragma once
// Small expert records shared by the expert and history tests.
#include "experts/expert.h"

namespace dravnel::experts::testing {

// No package addresses, no model, no tags, no prompts.
inline Expert minimal_expert() {
  Expert e;
  e.id = "a";
  e.version = "1";
  e.name = "A";
  e.description = "d";
  e.role_instructions = "r";
  return e;
}

}  // namespace dravnel::experts::testing
