#pragma once
// The expert records: a full expert definition, its example prompts, the short badge that
// histories keep, and a snapshot that is either of the two. Plain data; readers and writers are in
// experts/expert_json.h.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dravnel::experts {

struct ExpertPrompt {
  std::string id;
  std::string text;

  bool operator==(const ExpertPrompt&) const = default;
};

// Members in their declared (and written) order.
struct Expert {
  std::optional<std::vector<std::string>> skill_package_urls;  // absent: obsolete catalog format
  std::string id;
  std::string version;
  std::string name;
  std::string icon_url;
  std::vector<std::string> tags;
  std::string description;
  std::string role_instructions;
  std::optional<std::string> model;
  std::vector<ExpertPrompt> example_prompts;

  bool operator==(const Expert&) const = default;
};

struct ExpertBadge {
  std::string id;
  std::string version;
  std::string name;
  std::string icon_url;  // written as `iconUrl`

  bool operator==(const ExpertBadge&) const = default;
};

ExpertBadge badge_of_expert(const Expert& expert);

// A full expert or a badge. The full expert is shared and immutable, so copying a snapshot is
// cheap and copies stay independent values.
class ExpertSnapshot {
 public:
  ExpertSnapshot() : form_(ExpertBadge{}) {}  // an empty badge, until a reader fills it
  explicit ExpertSnapshot(Expert expert);
  explicit ExpertSnapshot(std::shared_ptr<const Expert> expert);
  explicit ExpertSnapshot(ExpertBadge badge);

  bool is_full() const { return std::holds_alternative<std::shared_ptr<const Expert>>(form_); }
  // Null when the snapshot holds a badge.
  const Expert* full() const;
  // Null when the snapshot holds a full expert.
  const ExpertBadge* badge() const;
  const std::string& id() const;

  bool operator==(const ExpertSnapshot& other) const;

 private:
  std::variant<std::shared_ptr<const Expert>, ExpertBadge> form_;
};

ExpertBadge snapshot_badge(const ExpertSnapshot& snapshot);

}  // namespace dravnel::experts
