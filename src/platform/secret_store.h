#pragma once
// Generic-password items of the desktop's secret store, named by (service, account).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.h"

namespace dravnel::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The item's bytes, nullopt when there is no such item. Errors are the store's own texts.
  virtual Result<std::optional<std::string>> read(std::string_view service,
                                                  std::string_view account) = 0;
  // Adds the item or replaces its data.
  virtual Status write(std::string_view service, std::string_view account,
                       std::string_view data) = 0;
  // A missing item counts as deleted.
  virtual Status remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace dravnel::platform
