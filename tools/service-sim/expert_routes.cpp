/*
 * Turns one fixed table into a JSON catalog and a set of zip packages, and stores both as scripted
 * answers of the service. A row's name is used for the catalog entry, its role instructions and
 * the package path, so the two stay in step when a row is edited. The answers are built at
 * registration, and later requests receive the stored bytes.
 */
#include "expert_routes.h"

#include "zip_writer.h"

namespace dravnel::service_sim {
namespace {

struct CatalogEntry {
  const char* name;
  const char* display_name;
  const char* description;
  // Both slots are read for each row, so a row needs two tags; a missing one would be a null
  // pointer where a JSON string is built.
  const char* tags[2];
  const char* prompt;
};

constexpr CatalogEntry kEntries[] = {
    {"ppt-designer", "PPT 设计师", "把材料整理成结构清晰、版式统一的演示文稿。", {"演示文稿", "排版"},
     "把这份年终总结做成汇报 PPT"},
    {"data-analyst", "数据分析专员", "统计核心指标，找出趋势与异常，并用图表说明结论。", {"数据", "图表"},
     "分析这份销售数据的趋势"},
    {"stock-researcher", "股票研究员", "结合行情、公司动态与行业信息，总结变化与风险。", {"股票", "研究"},
     "总结这只股票近期的主要变化"},
    {"xiaohongshu-writer", "小红书爆款文案专家", "写出标题吸引人、结构清楚、带话题标签的种草笔记。",
     {"文案", "社交媒体"}, "为这款产品写一篇种草笔记"},
    {"report-master", "工作汇报大师", "把零散的工作记录整理成条理清晰的周报与汇报。", {"周报", "汇报"},
     "把本周工作记录整理成周报"},
};

}  // namespace

Json expert_catalog() {
  Json experts = Json::array();
  // Ids follow table order from 1, so the fifth row gets 5 and a row inserted in the middle shifts
  // those after it.
  int id = 1;
  for (const auto& entry : kEntries) {
    experts.push_back(Json{
        {"id", id++},
        {"name", entry.name},
        {"version", "1.0.0"},
        {"display_name", entry.display_name},
        {"description", entry.description},
        {"role_instructions", std::string("You are the ") + entry.name +
                                  " expert. Work carefully and explain the result in the user's language."},
        {"icon_url", ""},
        {"tags", Json::array({entry.tags[0], entry.tags[1]})},
        {"prompt_examples", Json::array({entry.prompt})},
        {"skill_package_urls", Json::array()},
    });
  }
  return Json{{"experts", std::move(experts)}};
}

// A later serve() on the same path replaces the answer stored here, so an override has to be
// registered after this call.
void add_expert_routes(SkillService& service) {
  ScriptedResponse catalog;
  catalog.body = expert_catalog().dump();
  catalog.content_type = "application/json";
  service.serve(kExpertCatalogPath, std::move(catalog));
  for (const auto& entry : kEntries) {
    service.serve_package(std::string("/skills/") + entry.name + ".zip", skill_package(entry.name));
  }
}

}  // namespace dravnel::service_sim
