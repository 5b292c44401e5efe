#include "experts/record_reader.h"

#include <fmt/format.h>

namespace dravnel::experts {

Status read_expert_record(JsonNode node, std::string_view record_name,
                          std::initializer_list<RecordField> fields) {
  if (node.document && node->is_object()) {
    if (auto repeated = node.document->duplicate_key(*node)) {
      return fail(fmt::format("duplicate field `{}`", *repeated));
    }
  }
  return read_record(node, record_name, fields);
}

}  // namespace dravnel::experts
