#pragma once
// Fingerprints of experts and catalogs: SHA-256 hex over the byte-exact expert writer's text, so
// that two records are the same exactly when every member is.
#include <string>
#include <vector>

#include "experts/expert.h"

namespace dravnel::expert_skills {

// SHA-256 hex of one expert's compact text; also the key of its package directory.
std::string expert_fingerprint(const experts::Expert& expert);

// SHA-256 hex of the compact JSON array of all experts in catalog order ("[]" when empty).
std::string catalog_fingerprint(const std::vector<experts::Expert>& experts);

// The compact JSON array text that catalog_fingerprint hashes.
std::string serialize_expert_array(const std::vector<experts::Expert>& experts);

}  // namespace dravnel::expert_skills
