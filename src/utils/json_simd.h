#pragma once
// The fast way of building a Json from a text held in memory. It either builds exactly the value
// (and member index) the byte-at-a-time reader builds, or declines: every error, and the few
// inputs where the two readers could disagree, go to that reader, which then also writes the
// error text.
#include <cstddef>
#include <string_view>

#include <simdjson.h>

#include "utils/json.h"

namespace dravnel::json_detail {

// True when `text` (one value, white space around it allowed) was read into `root` and, when
// `index` is given, its repeated members and member order into `index`. False leaves `root` and
// `index` in an unspecified state to be overwritten by the other reader.
bool parse_whole_fast(std::string_view text, std::size_t max_depth, Json& root,
                      StrictDocument::MemberIndex* index);

// Bytes after a text that the fast reader may read (never change) when it reads the text where it
// lies instead of copying it first.
inline constexpr std::size_t kFastReadPadding = simdjson::SIMDJSON_PADDING;

// Texts up to this size are read by a reader kept for the thread; a larger one gets a reader of
// its own (or another way), so that a thread never keeps the buffers of a large text alive.
inline constexpr std::size_t kKeptFastReaderBytes = 1 << 20;

// One text parsed by the fast reader, from which a caller builds only the parts it keeps. The
// parts it drops are checked for what the byte reader refuses (nesting past the limit, a lone
// surrogate escape) without being built, so that a text is accepted exactly when the byte reader
// accepts it. Every "false" below means: declined, read the text with the byte reader.
class FastText {
 public:
  using Element = simdjson::dom::element;

  FastText() = default;
  FastText(const FastText&) = delete;
  FastText& operator=(const FastText&) = delete;

  // Parses `text` (one value, white space around it allowed). With `padded`, the
  // kFastReadPadding bytes after the text are readable and it is read where it lies.
  bool parse(std::string_view text, bool padded, std::size_t max_depth = kDefaultJsonDepthLimit);
  Element root() const { return root_; }
  // Builds `element`, which sits inside `depth` arrays and objects, into `out`.
  bool build(Element element, std::size_t depth, Json& out,
             StrictDocument::MemberIndex* index = nullptr);
  // Whether the byte reader accepts `element`, which sits inside `depth` arrays and objects.
  bool check(Element element, std::size_t depth) const;
  // Whether the byte reader accepts a string or member name as decoded here.
  static bool acceptable(std::string_view decoded);

 private:
  simdjson::dom::parser parser_;
  std::string_view text_;
  std::size_t max_depth_ = kDefaultJsonDepthLimit;
  Element root_;
};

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
