#include "update_routes.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "minisign_signer.h"
#include "tar_writer.h"

namespace dravnel::service_sim {

std::string register_update_routes(SkillService& service, const std::filesystem::path& folder) {
  const auto updates = folder / "updates";
  // Numeric keys put 10 after 9, which names compared as text would not; the code below relies on
  // this ascending order.
  std::map<std::uint64_t, std::filesystem::path> bundles;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty range instead of an exception, so
  // nothing is registered and "" is returned.
  for (const auto& entry : std::filesystem::directory_iterator(updates, ec)) {
    const auto name = entry.path().filename().string();
    if (!entry.is_directory() || name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    bundles[std::stoull(name)] = entry.path();
  }
  if (bundles.empty()) return "";

  const auto key = MinisignKey::generate();
  nlohmann::ordered_json latest;
  for (const auto& [sequence, dir] : bundles) {
    const std::string path = "/bundles/seq-" + std::to_string(sequence) + ".tar.gz";
    const std::string bundle = pack_directory(dir);
    nlohmann::ordered_json manifest = {{"version", "1.0." + std::to_string(sequence)},
                                       {"sequence", sequence},
                                       {"url", service.url(path)},
                                       {"signature", key.sign(bundle)},
                                       {"min_binary_version", "0.11.1"},
                                       {"bundle_size", bundle.size()}};
    // Overrides are applied last and win over the computed members, even url and signature; the
    // served bundle stays as packed.
    if (std::ifstream extra(updates / (std::to_string(sequence) + ".json")); extra) {
      for (const auto& [member, value] : nlohmann::ordered_json::parse(extra).items()) manifest[member] = value;
    }
    ScriptedResponse served;
    served.body = bundle;
    served.content_type = "application/gzip";
    service.serve(path, std::move(served));
    latest = std::move(manifest);
  }
  const std::uint64_t newest = bundles.rbegin()->first;
  // After the loop above, `latest` holds the highest sequence's manifest. With bundles 2 and 5, k
  // = 0 to 4 all get the manifest of 5, and 5 itself gets 204.
  for (std::uint64_t k = 0; k < newest; ++k) {
    ScriptedResponse offer;
    offer.body = latest.dump();
    offer.content_type = "application/json";
    service.serve("/api/updates/" + std::to_string(k), std::move(offer));
  }
  ScriptedResponse none;
  none.status = 204;
  service.serve("/api/updates/" + std::to_string(newest), std::move(none));
  std::cout << "update public key: " << key.public_key_text() << std::endl;
  return key.public_key_text();
}

namespace {

struct AppRelease {
  std::string version;      // offered release; empty: none
  std::string min_version;  // empty: no minimum
  bool bad_signature = false;
};

AppRelease release_for(const std::string& mode) {
  if (mode == "optional") return {"0.12.0", "", false};
  if (mode == "force") return {"9.0.0", "9.0.0", false};
  return {};
}

// The feed signs one build of this archive and the download route serves another, so the bytes
// must depend on nothing but the version, or the signature would not match.
std::string release_archive(const std::string& version) {
  TarEntry program;
  program.path = "bin/dravnel";
  program.content = "#!/bin/sh\necho dravnel " + version + "\n";
  program.executable = true;
  TarEntry marker;
  marker.path = ".dravnel-install";
  return make_tar_gz({program, marker});
}

}  // namespace

std::string add_app_update_routes(StubControl& stub) {
  struct State {
    std::mutex mutex;
    AppRelease release;
    MinisignKey key = MinisignKey::generate();
  };
  // The handlers run after this function returns; their copies of the pointer keep the state
  // alive.
  auto state = std::make_shared<State>();
  using Req = const httplib::Request&;
  using Res = httplib::Response&;

  stub.get("/api/client/config", [state](Req, Res r) {
    std::lock_guard lock(state->mutex);
    nlohmann::json body = nlohmann::json::object();
    if (!state->release.min_version.empty()) body["min_version"] = state->release.min_version;
    answer_json(r, 200, body.dump());
  });
  stub.get("/stable/latest.json", [state](Req q, Res r) {
    std::lock_guard lock(state->mutex);
    const auto& release = state->release;
    if (release.version.empty()) {
      r.status = 204;
      return;
    }
    const std::string archive = release_archive(release.version);
    const std::string name = "dravnel-" + release.version + ".tar.gz";
    nlohmann::ordered_json feed = {
        {"version", release.version},
        {"date", "2026-03-01T09:00:00Z"},
        {"notes", "更新说明：修复若干问题"},
        {"url", "http://" + q.get_header_value("Host") + "/stable/" + name},
        {"signature", state->key.sign(release.bad_signature ? archive + "tampered" : archive,
                                      {.trusted_comment = "timestamp:0\tfile:" + name})}};
    answer_json(r, 200, feed.dump());
  });
  // Takes the version from the path, not from the state, so it needs no lock and serves versions
  // that were never offered.
  stub.get(R"(/stable/dravnel-(.+)\.tar\.gz)", [](Req q, Res r) {
    r.set_content(release_archive(q.matches[1].str()), "application/gzip");
  });
  stub.control("POST", "/__stub/app-update", [state](Req q, Res r) {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // also ends in the 400.
    const auto body = nlohmann::json::parse(q.body, nullptr, false);
    if (!body.is_object()) {
      answer_error(r, 400, "body must be a JSON object", "BAD_REQUEST");
      return;
    }
    std::lock_guard lock(state->mutex);
    // Replaces the whole release before the overrides, so nothing carries over from an earlier
    // call. Mode "force" with version "2.0.0" offers 2.0.0 and keeps the minimum 9.0.0.
    state->release = release_for(body.value("mode", "none"));
    if (body.contains("version") && body["version"].is_string()) state->release.version = body["version"];
    if (body.contains("min_version") && body["min_version"].is_string())
      state->release.min_version = body["min_version"];
    state->release.bad_signature = body.value("signature", "") == "bad";
    r.status = 204;
  });
  // The key is left alone, so the public key returned below stays valid across resets.
  stub.on_reset([state] {
    std::lock_guard lock(state->mutex);
    state->release = {};
  });

  const std::string key_line = state->key.public_key_text();
  const std::string key_file = "untrusted comment: minisign public key\n" + key_line + "\n";
  return base64(key_file);
}

}  // namespace dravnel::service_sim
