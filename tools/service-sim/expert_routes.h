#pragma once
// The stand-in service's expert catalog: GET /api/experts answers {"experts": [...]} with five
// small experts (the display names the quick prompts look for), and each expert's Skill package
// is served at /skills/<name>.zip.
//
// The catalog lists no package addresses and no icons: the back end downloads packages over
// HTTPS only, and this service speaks plain HTTP on the loopback address, so an empty list is
// what lets the application prepare its experts here. Tests that download the packages put them
// behind their own TLS stand-in and write their own catalog.
#include <string>

#include "skill_service.h"
#include "utils/json.h"

namespace dravnel::service_sim {

inline constexpr const char* kExpertCatalogPath = "/api/experts";

// The catalog as the service returns it.
Json expert_catalog();

// Registers the catalog and the packages (a catalog file of the folder, served by main, wins).
void add_expert_routes(SkillService& service);

}  // namespace dravnel::service_sim
