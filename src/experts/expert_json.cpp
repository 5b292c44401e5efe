/*
 * Turns experts, badges and snapshots into structs and back, as compact text or as generic JSON
 * values. Reading fills a local struct through read_expert_record and returns it only when that
 * succeeds. The appending writers do the work; the overloads that return a string start an empty
 * one and call them. A snapshot carries no tag in its JSON, so the reader finds its form by trying
 * both records in turn.
 */
#include "experts/expert_json.h"

#include "utils/json_text.h"
#include "experts/record_reader.h"

namespace dravnel::experts {

Result<ExpertPrompt> read_expert_prompt(JsonNode node) {
  ExpertPrompt prompt;
  TRY(read_expert_record(node, "ExpertPrompt",
                         {field("id", prompt.id), field("text", prompt.text)}));
  return prompt;
}

Result<Expert> read_expert(JsonNode node) {
  Expert e;
  // The last field passes read_expert_prompt along as the reader for the array's elements. A
  // failure returns from here, so a half-filled expert never reaches the caller.
  TRY(read_expert_record(node, "Expert",
                  {
                      field("skill_package_urls", e.skill_package_urls),
                      field("id", e.id),
                      field("version", e.version),
                      field("name", e.name),
                      field("icon_url", e.icon_url),
                      field("tags", e.tags),
                      field("description", e.description),
                      field("role_instructions", e.role_instructions),
                      field("model", e.model),
                      field("example_prompts", e.example_prompts, read_expert_prompt),
                  }));
  return e;
}

Result<ExpertBadge> read_expert_badge(JsonNode node) {
  ExpertBadge badge;
  // The badge spells its icon member `iconUrl`, the full expert `icon_url`. The badge writers
  // below use the same spelling and must change together with this list.
  TRY(read_expert_record(node, "ExpertBadge",
                  {field("id", badge.id), field("version", badge.version),
                   field("name", badge.name), field("iconUrl", badge.icon_url)}));
  return badge;
}

Result<ExpertSnapshot> read_expert_snapshot(JsonNode node) {
  // The full form has to go first: unlisted members are skipped, so an object with the members of
  // both forms would also read as a badge and lose its other data.
  if (auto full = read_expert(node)) return ExpertSnapshot(std::move(*full));
  if (auto badge = read_expert_badge(node)) return ExpertSnapshot(std::move(*badge));
  // The errors of both attempts are dropped for one fixed text.
  return fail(std::string(kSnapshotMatchesNoForm));
}

Result<Expert> parse_expert(std::string_view text) {
  auto document = TRY(StrictDocument::parse(text));
  // The node points at the local document, so the read must finish before this function returns;
  // the resulting Expert owns its strings.
  return read_expert(JsonNode(document.root(), &document));
}

void serialize_expert(std::string& out, const Expert& e) {
  // The calls run in the declared order of the members, which becomes their order in the text.
  // `nullable` writes null for an absent list, which keeps it apart from a list that is present
  // but empty.
  ObjectWriter(out)
      .nullable("skill_package_urls", e.skill_package_urls, append_json_string_array)
      .string("id", e.id)
      .string("version", e.version)
      .string("name", e.name)
      .string("icon_url", e.icon_url)
      .string_array("tags", e.tags)
      .string("description", e.description)
      .string("role_instructions", e.role_instructions)
      .optional_string("model", e.model)
      .member("example_prompts",
              [&](std::string& o) {
                o += '[';
                for (std::size_t i = 0; i < e.example_prompts.size(); ++i) {
                  // The comma goes before each prompt but the first, so no prompts give [] and two
                  // give [{...},{...}].
                  if (i) o += ',';
                  ObjectWriter(o)
                      .string("id", e.example_prompts[i].id)
                      .string("text", e.example_prompts[i].text)
                      .end();
                }
                o += ']';
              })
      .end();
}

void serialize_expert_badge(std::string& out, const ExpertBadge& badge) {
  ObjectWriter(out)
      .string("id", badge.id)
      .string("version", badge.version)
      .string("name", badge.name)
      .string("iconUrl", badge.icon_url)
      .end();
}

void serialize_expert_snapshot(std::string& out, const ExpertSnapshot& snapshot) {
  if (const Expert* full = snapshot.full()) {
    serialize_expert(out, *full);
  } else {
    serialize_expert_badge(out, *snapshot.badge());
  }
}

std::string serialize_expert(const Expert& expert) {
  std::string out;
  serialize_expert(out, expert);
  return out;
}

std::string serialize_expert_badge(const ExpertBadge& badge) {
  std::string out;
  serialize_expert_badge(out, badge);
  return out;
}

std::string serialize_expert_snapshot(const ExpertSnapshot& snapshot) {
  std::string out;
  serialize_expert_snapshot(out, snapshot);
  return out;
}

Json expert_value(const Expert& e) {
  Json prompts = Json::array();
  // Each inner brace pair starts with a string, so the outer braces build an object and not an
  // array.
  for (const auto& p : e.example_prompts) prompts.push_back(Json{{"id", p.id}, {"text", p.text}});
  Json value = Json::object();
  // A default Json is null, so an absent list gives null while an empty one gives [].
  value["skill_package_urls"] = e.skill_package_urls ? Json(*e.skill_package_urls) : Json();
  value["id"] = e.id;
  value["version"] = e.version;
  value["name"] = e.name;
  value["icon_url"] = e.icon_url;
  value["tags"] = e.tags;
  value["description"] = e.description;
  value["role_instructions"] = e.role_instructions;
  value["model"] = e.model ? Json(*e.model) : Json();
  value["example_prompts"] = std::move(prompts);
  return value;
}

Json expert_badge_value(const ExpertBadge& badge) {
  return Json{{"id", badge.id},
              {"version", badge.version},
              {"name", badge.name},
              {"iconUrl", badge.icon_url}};
}

Json expert_snapshot_value(const ExpertSnapshot& snapshot) {
  if (const Expert* full = snapshot.full()) return expert_value(*full);
  return expert_badge_value(*snapshot.badge());
}

}  // namespace dravnel::experts
