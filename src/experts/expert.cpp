/*
 * Holds an expert snapshot as a variant of a shared full record or a badge, and reduces either one
 * to a badge. id() and snapshot_badge() ask full() first and fall back to the badge on null.
 */
#include "experts/expert.h"

namespace dravnel::experts {

ExpertBadge badge_of_expert(const Expert& expert) {
  return ExpertBadge{expert.id, expert.version, expert.name, expert.icon_url};
}

ExpertSnapshot::ExpertSnapshot(Expert expert)
    : form_(std::make_shared<const Expert>(std::move(expert))) {}
// The pointer must not be null, because callers take a null full() to mean that a badge is held.
ExpertSnapshot::ExpertSnapshot(std::shared_ptr<const Expert> expert) : form_(std::move(expert)) {}
ExpertSnapshot::ExpertSnapshot(ExpertBadge badge) : form_(std::move(badge)) {}

const Expert* ExpertSnapshot::full() const {
  auto* held = std::get_if<std::shared_ptr<const Expert>>(&form_);
  return held ? held->get() : nullptr;
}

const ExpertBadge* ExpertSnapshot::badge() const { return std::get_if<ExpertBadge>(&form_); }

const std::string& ExpertSnapshot::id() const {
  if (const Expert* e = full()) return e->id;
  return std::get<ExpertBadge>(form_).id;
}

bool ExpertSnapshot::operator==(const ExpertSnapshot& other) const {
  if (is_full() != other.is_full()) return false;
  // Compares the records by value, so two separately allocated equal experts match.
  if (is_full()) return *full() == *other.full();
  return *badge() == *other.badge();
}

ExpertBadge snapshot_badge(const ExpertSnapshot& snapshot) {
  if (const Expert* e = snapshot.full()) return badge_of_expert(*e);
  return *snapshot.badge();
}

}  // namespace dravnel::experts
