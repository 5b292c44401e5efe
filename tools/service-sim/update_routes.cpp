#include "update_routes.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "minisign_signer.h"
#include "tar_writer.h"

namespace dravnel::service_sim {

std::string register_update_routes(SkillService& service, const std::filesystem::path& folder) {
  const auto updates = folder / "updates";
  std::map<std::uint64_t, std::filesystem::path> bundles;
  std::error_code ec;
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

}  // namespace dravnel::service_sim
