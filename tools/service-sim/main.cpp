// service-sim: the stand-in for the maker's service on 127.0.0.1.
//
//   service-sim [--port N] [--folder DIR]
//
// The areas' routes (accounts and sign-in, the expert catalog, ...) and their test controls under
// /__stub/; Skill packages DIR/<name>.zip at /skills/<name>.zip, DIR/experts.json (when present)
// at /api/experts in place of the built-in catalog (expert_routes.h); DIR/updates/<n>/ are signed
// interface bundles (update_routes.h), beside the application's own release feed. The first line
// written is "listening on http://127.0.0.1:<port>"; a later one "app update public key: <key>",
// the setting the application's self-update needs to accept this run's releases.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "expert_routes.h"
#include "account_routes.h"
#include "billing_routes.h"
#include "analytics_routes.h"
#include "skill_service.h"
#include "stub_control.h"
#include "update_routes.h"

namespace {

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

volatile std::sig_atomic_t stop_requested = 0;

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::filesystem::path folder = ".";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (option == "--folder") {
      folder = argv[i + 1];
    } else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }

  dravnel::service_sim::SkillService service;
  // Each area registers its routes here, one line each.
  dravnel::service_sim::StubControl stub(service.server());
  auto accounts = dravnel::service_sim::add_account_routes(stub);
  dravnel::service_sim::add_billing_routes(stub, accounts);
  dravnel::service_sim::add_analytics_routes(stub);
  dravnel::service_sim::add_expert_routes(service);
  const std::string app_update_key = dravnel::service_sim::add_app_update_routes(stub);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".zip") {
      service.serve_package("/skills/" + entry.path().filename().string(), read_whole(entry.path()));
    }
  }
  if (std::filesystem::exists(folder / "experts.json")) {
    dravnel::service_sim::ScriptedResponse catalog;
    catalog.body = read_whole(folder / "experts.json");
    catalog.content_type = "application/json";
    service.serve("/api/experts", std::move(catalog));
  }
  if (!service.start(port)) {
    std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  std::cout << "listening on " << service.url("") << std::endl;
  dravnel::service_sim::register_update_routes(service, folder);
  std::cout << "app update public key: " << app_update_key << std::endl;

  std::signal(SIGINT, [](int) { stop_requested = 1; });
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
