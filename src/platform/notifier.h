#pragma once
// Desktop notifications of the running application. A notification is shown at once with the
// desktop's default sound; one posted with the identifier of an earlier one replaces it. A click
// hands the notification's identifier back to the application.
#include <functional>
#include <string>

#include "utils/result.h"

namespace dravnel::platform {

struct NotificationRequest {
  std::string identifier;
  std::string title;
  std::string body;
};

class Notifier {
 public:
  // Receives the identifier of the clicked notification, on the main thread.
  using ClickHandler = std::function<void(std::string identifier)>;

  virtual ~Notifier() = default;
  // Hands the notification to the desktop. Any thread; may wait briefly on the desktop. Fails
  // when the desktop has no way to show it.
  virtual Status post(const NotificationRequest& request) = 0;
  // Sets what a click does (a later call replaces the handler). Called on the main thread once
  // the application runs.
  virtual Status set_click_handler(ClickHandler handler) = 0;
};

}  // namespace dravnel::platform
