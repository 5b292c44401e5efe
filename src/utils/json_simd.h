#pragma once
// The fast way of building a Json from a text held in memory, for json_value.cpp. It either builds
// exactly the value (and member index) the byte-at-a-time reader builds, or declines: every error,
// and the few inputs where the two readers could disagree, go to that reader, which then also
// writes the error text.
#include <cstddef>
#include <string_view>

#include "utils/json.h"

namespace dravnel::json_detail {

// True when `text` (one value, white space around it allowed) was read into `root` and, when
// `index` is given, its repeated members and member order into `index`. False leaves `root` and
// `index` in an unspecified state to be overwritten by the other reader.
bool parse_whole_fast(std::string_view text, std::size_t max_depth, Json& root,
                      StrictDocument::MemberIndex* index);

// Every text goes to the byte-at-a-time reader on this thread while an instance lives, so that
// a test can put the two readers side by side.
class ByteReaderOnly {
 public:
  ByteReaderOnly();
  ~ByteReaderOnly();
  ByteReaderOnly(const ByteReaderOnly&) = delete;
  ByteReaderOnly& operator=(const ByteReaderOnly&) = delete;
  static bool active();

 private:
  bool before_;
};

}  // namespace dravnel::json_detail
