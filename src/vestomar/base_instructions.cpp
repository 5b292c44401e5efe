/*
 * Builds the instruction text by replacing named slots in a template compiled into the program.
 * The bound-workspace section is filled first and then inserted as a value into the whole
 * template, so text from the caller is never searched for slots.
 */
#include "vestomar/base_instructions.h"

#include <array>
#include <utility>

#include "dravnel_config/config_file.h"
#include "utils/text.h"

namespace dravnel::vestomar {
namespace {

// The included file must consist of a string literal, as it forms the initialiser of this
// constant.
constexpr std::string_view kTemplateSource =
#include "vestomar/base_instructions_template.inc"
    ;

constexpr std::string_view kModelSlot = "{model}";
constexpr std::string_view kPathsSlot = "{paths}";
constexpr std::string_view kBoundSlot = "{bound}";
constexpr std::string_view kWorkspaceSlot = "{workspace}";

using Slot = std::pair<std::string_view, std::string_view>;

// One pass over `text`: a slot inside an inserted value is never expanded, so a directory named
// "{model}" stays as it is.
template <std::size_t N>
std::string fill_slots(std::string_view text, const std::array<Slot, N>& slots) {
  std::string out;
  out.reserve(text.size() + 512);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    bool filled = false;
    for (const auto& [slot, value] : slots) {
      if (text.substr(open).starts_with(slot)) {
        out.append(value);
        at = open + slot.size();
        filled = true;
        break;
      }
    }
    // A brace that opens no known slot is ordinary text; moving just past it lets a slot that
    // follows directly still be found, as in "{{model}".
    if (!filled) {
      out.push_back('{');
      at = open + 1;
    }
  }
  // Copies what follows the last brace, or the whole text when it has none.
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace

std::string_view base_instructions_template() {
  // The raw string opens on its own line in the resource file; that line feed is not text.
  std::string_view text = kTemplateSource;
  if (text.starts_with('\n')) text.remove_prefix(1);
  return text;
}

std::string build_base_instructions(std::string_view directory,
                                    std::optional<std::string_view> bound,
                                    const dravnel_config::Home& home) {
  const std::string model =
      dravnel_config::configured_model(home).value_or(std::string(dravnel_config::kDefaultModel));
  // A bound workspace that is given but blank does not fall back to the directory; it goes
  // straight to the home directory.
  std::string path(trim_unicode(bound.value_or(directory)));
  if (path.empty() && home) path = home->string();
  // With no path at all the slot is filled with nothing rather than with an empty list item.
  const std::string paths_line = path.empty() ? std::string() : "- `" + path + "`";
  // Uses the bound value untrimmed, unlike the path line: " /w " is listed as "/w" but keeps its
  // spaces in this section.
  const std::string bound_section =
      bound ? fill_slots(kBoundWorkspaceSection, std::array<Slot, 1>{{{kWorkspaceSlot, *bound}}})
            : std::string();
  return fill_slots(base_instructions_template(),
                    std::array<Slot, 3>{{{kModelSlot, model},
                                         {kPathsSlot, paths_line},
                                         {kBoundSlot, bound_section}}});
}

}  // namespace dravnel::vestomar
