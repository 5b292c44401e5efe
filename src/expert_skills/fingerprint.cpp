/*
 * Hashes the expert serializer's text, alone or joined into an array. Changing member order or
 * spacing there changes the fingerprints, and catalogs written earlier no longer match their
 * manifests.
 */
#include "expert_skills/fingerprint.h"

#include "utils/sha256.h"
#include "experts/expert_json.h"

namespace dravnel::expert_skills {

std::string expert_fingerprint(const experts::Expert& expert) {
  return sha256_hex(experts::serialize_expert(expert));
}

std::string serialize_expert_array(const std::vector<experts::Expert>& experts) {
  std::string out = "[";
  for (std::size_t i = 0; i < experts.size(); ++i) {
    // Two experts give "[a,b]".
    if (i) out += ',';
    experts::serialize_expert(out, experts[i]);
  }
  out += ']';
  return out;
}

std::string catalog_fingerprint(const std::vector<experts::Expert>& experts) {
  return sha256_hex(serialize_expert_array(experts));
}

}  // namespace dravnel::expert_skills
