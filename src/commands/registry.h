#pragma once
// The application's commands: each command module registers its commands here with their run
// mode and handler; the dispatcher looks them up by exact name.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/json.h"
#include "utils/result.h"

namespace dravnel::commands {

enum class RunMode { Inline, Spawned };

struct CommandRequest {
  std::string name;
  Json args;                  // the arguments object (anything else counts as no arguments)
  std::string window_label;   // the calling window ("main")
};

// Success is a JSON value, failure the message text shown to the page.
using CommandResult = Result<OrderedJson>;
using CommandHandler = std::function<CommandResult(const CommandRequest&)>;

class CommandRegistry {
 public:
  struct Entry {
    RunMode mode;
    CommandHandler handler;
  };

  // Fails when the name is already registered.
  Status add(std::string name, RunMode mode, CommandHandler handler);
  // Exact, case-sensitive match.
  const Entry* find(std::string_view name) const;
  std::vector<std::pair<std::string, RunMode>> list() const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// Argument texts of the shell, as format strings: the command name, then the key (and for a
// wrong type, the conversion error).
inline constexpr std::string_view kMissingKeyFormat = "command {} missing required key {}";
inline constexpr std::string_view kInvalidArgsFormat = "invalid args `{1}` for command `{0}`: {2}";

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view error);

// Reads a request's arguments by their camelCase keys. Handlers read keys in the order of the
// command's parameter list, so the first failing key is the one reported.
//   get<std::string>("path")                   required; missing -> missing-key text
//   get<std::optional<std::string>>("dir")     optional; missing or null -> nullopt
//   get<T>("expert", read_expert)              record read by a `Result<T>(JsonNode)` reader
// Wrong types give the invalid-args text with the conversion error.
class Args {
 public:
  explicit Args(const CommandRequest& request) : request_(request) {}

  template <class T>
  Result<T> get(std::string_view key) const {
    const Json* value = find(key);
    if constexpr (json_detail::is_optional<T>::value) {
      if (!value || value->is_null()) return T{};
    } else {
      if (!value) return fail(missing_key_text(request_.name, key));
    }
    T out{};
    if (auto st = read_json(JsonNode(*value), out); !st)
      return fail(invalid_args_text(request_.name, key, st.error()));
    return out;
  }

  template <class T, class ReadFn>
  Result<T> get(std::string_view key, ReadFn read) const {
    const Json* value = find(key);
    if constexpr (json_detail::is_optional<T>::value) {
      if (!value || value->is_null()) return T{};
      auto r = read(JsonNode(*value));
      if (!r) return fail(invalid_args_text(request_.name, key, r.error()));
      return T{std::move(*r)};
    } else {
      if (!value) return fail(missing_key_text(request_.name, key));
      auto r = read(JsonNode(*value));
      if (!r) return fail(invalid_args_text(request_.name, key, r.error()));
      return std::move(*r);
    }
  }

 private:
  const Json* find(std::string_view key) const {
    if (!request_.args.is_object()) return nullptr;
    auto it = request_.args.find(key);
    return it == request_.args.end() ? nullptr : &*it;
  }
  const CommandRequest& request_;
};

}  // namespace dravnel::commands
