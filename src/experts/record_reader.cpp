/*
 * Runs the shared record reader with one option changed, so that a repeated key fails even when
 * unlisted.
 */
#include "experts/record_reader.h"

namespace dravnel::experts {

Status read_expert_record(JsonNode node, std::string_view record_name,
                          std::initializer_list<RecordField> fields) {
  RecordOptions options;
  options.repeats = RecordOptions::Repeats::AnyFirst;
  return read_record(node, record_name, fields, options);
}

}  // namespace dravnel::experts
