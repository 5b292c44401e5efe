#pragma once
// The interface-bundle update feed of the stand-in service. Every <folder>/updates/<n>/ directory
// (n a sequence number) is packed as a gzip-compressed tar bundle, signed with a key made for
// this run, and served at /bundles/seq-<n>.tar.gz. The newest sequence N is offered by
// /api/updates/<k> for every k below N (a 200 manifest pointing back at this service); k = N
// answers 204. An optional <folder>/updates/<n>.json object overrides the manifest's members
// (version, min_binary_version, notes, mandatory, ...).
//
// Writes "update public key: <base64>" on standard output: the key a test hands the application.
#include <filesystem>
#include <string>

#include "skill_service.h"

namespace dravnel::service_sim {

// Returns the public key text ("" when the folder has no updates).
std::string register_update_routes(SkillService& service, const std::filesystem::path& folder);

}  // namespace dravnel::service_sim
