// The stand-in service's expert catalog: what the interface fetches and the packages it names.
#include <regex>
#include <set>

#include <httplib.h>
#include <gtest/gtest.h>

#include "expert_routes.h"
#include "skill_service.h"
#include "utils/json.h"

namespace dravnel::service_sim {
namespace {

// Checks the catalog over real HTTP on the local machine, as a client would fetch it.
TEST(ServiceCatalog, ServesAValidCatalogAndItsPackages) {
  SkillService service;
  // The expert routes are added before the service starts.
  add_expert_routes(service);
  ASSERT_TRUE(service.start());
  httplib::Client client("127.0.0.1", service.port());

  auto catalog = client.Get(kExpertCatalogPath);
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->status, 200);
  EXPECT_EQ(catalog->get_header_value("Content-Type"), "application/json");
  auto parsed = parse_json(catalog->body);
  ASSERT_TRUE(parsed);
  const Json& experts = (*parsed)["experts"];
  ASSERT_TRUE(experts.is_array());

  // One to 64 lower-case letters, digits and hyphens, with no hyphen in front. The name also
  // becomes part of the package's path below, so it must not hold a slash or a space.
  const std::regex id_rule("^[a-z0-9][a-z0-9-]{0,63}$");
  std::set<std::string> names;
  std::set<std::string> display_names;
  for (const Json& expert : experts) {
    const std::string name = expert["name"];
    EXPECT_TRUE(std::regex_match(name, id_rule)) << name;
    // The insert reports false for a name that is already in the set, which is how duplicates are
    // found.
    EXPECT_TRUE(names.insert(name).second) << "unique " << name;
    display_names.insert(expert["display_name"].get<std::string>());
    EXPECT_EQ(expert["icon_url"], "") << "no remote icon";
    EXPECT_EQ(expert["skill_package_urls"], Json::array()) << "no download over plain HTTP";
    for (const char* member : {"version", "description", "role_instructions"}) {
      EXPECT_FALSE(expert[member].get<std::string>().empty()) << name << " " << member;
    }
    auto package = client.Get("/skills/" + name + ".zip");
    ASSERT_TRUE(package);
    EXPECT_EQ(package->status, 200) << name;
    // ZIP archives begin with these two letters, so an error page served with status 200 would not
    // pass.
    EXPECT_TRUE(package->body.starts_with("PK")) << name;
  }
  // The quick prompts find their experts by these display names (white space ignored).
  for (const char* wanted : {"PPT 设计师", "数据分析专员", "股票研究员", "小红书爆款文案专家", "工作汇报大师"}) {
    // Renaming one of these experts in the catalog breaks the quick prompt that looks for it.
    EXPECT_TRUE(display_names.contains(wanted)) << wanted;
  }
}

}  // namespace
}  // namespace dravnel::service_sim
