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
#include "stub_control.h"

namespace dravnel::service_sim {

// Returns the public key text ("" when the folder has no updates).
std::string register_update_routes(SkillService& service, const std::filesystem::path& folder);

// The application's own release feed and the version gate:
//
//   GET  /stable/latest.json                 204 (no release) or the signed feed of the offered
//                                            version: {version, date, notes, url, signature}
//   GET  /stable/dravnel-<version>.tar.gz    the release archive: bin/dravnel, a small script, and
//                                            the installation marker .dravnel-install
//   GET  /api/client/config                  {"min_version": <minimum>}, or {} without one
//   POST /__stub/app-update {mode, version?, min_version?, signature?}
//        mode "none": no release, no minimum (the start state and what /__stub/reset restores);
//        "optional": release "0.12.0", no minimum; "force": release and minimum "9.0.0".
//        version and min_version replace the mode's values; signature "bad" signs other bytes.
//
// Returns the public key as the deployment configuration carries it (the base64 of a minisign
// public key file), made for this run.
std::string add_app_update_routes(StubControl& stub);

}  // namespace dravnel::service_sim
