#pragma once
// The strict reader of the expert and expert-history records: read_record's rules, and a key that
// occurs twice in one object fails the read even when the record does not list it (the shared
// reader's RecordOptions::Repeats::AnyFirst). Values without a parsed document (command
// arguments) have already lost their repeated keys and read as they are.
#include <initializer_list>
#include <string_view>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::experts {

Status read_expert_record(JsonNode node, std::string_view record_name,
                          std::initializer_list<RecordField> fields);

}  // namespace dravnel::experts
