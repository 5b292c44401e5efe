#pragma once
// Moved to utils/staged_write.h; kept for code written against the old place.
#include "utils/staged_write.h"

namespace dravnel::expert_history {
using ::dravnel::allocate_staging_dir;
using ::dravnel::kInvalidCachePath;
using ::dravnel::kStagedDataName;
using ::dravnel::kStagingDirPrefix;
using ::dravnel::kStagingExhausted;
using ::dravnel::kStagingTries;
using ::dravnel::peek_staging_counter;
using ::dravnel::staged_replace;
using ::dravnel::StagedReplaceProbe;
using ::dravnel::StagedReplaceStep;
}  // namespace dravnel::expert_history
