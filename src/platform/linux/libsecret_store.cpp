/*
 * Keeps secrets as items in the desktop's keyring, each found by its service and account. The
 * three methods share one pattern: copy the names into terminated strings, make a blocking
 * libsecret call with the common schema, and turn a GError into a message through error_text. No
 * state is held between calls, so the keyring is asked afresh each time.
 */
#include "platform/linux/libsecret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include <fmt/format.h>

namespace dravnel::platform {
namespace {

// Items are matched on their attributes alone, so an item written under another schema name (by
// secret-tool, for example) with the same service and account is the same item.
const SecretSchema* generic_password_schema() {
  // Static, so the returned pointer stays valid for every call. The null name ends the attribute
  // list, and the names must match those passed in read, write and remove.
  static const SecretSchema schema = {
      "cc.quorridane.dravnel.GenericPassword",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The session bus or the service on it is missing: no keyring runs in this session.
bool service_missing(const GError* error) {
  // Error codes are only meaningful within their domain, as the same number can mean something
  // else in another, so the domain is tested first.
  if (error->domain == G_DBUS_ERROR) {
    return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
           error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
           error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
           error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
           error->code == G_DBUS_ERROR_FILE_NOT_FOUND ||
           error->code == G_DBUS_ERROR_NO_SERVER;
  }
  // No session bus at all (no address, or nothing listening at it).
  return error->domain == G_IO_ERROR &&
         (error->code == G_IO_ERROR_NOT_FOUND || error->code == G_IO_ERROR_CONNECTION_REFUSED ||
          error->code == G_IO_ERROR_FAILED);
}

// Picks between a missing keyring, which the user can start, and any other failure. The second
// format takes the operation before the message: "read" and "timed out" give "Secret service read
// failed: timed out".
std::string error_text(std::string_view operation, const GError* error) {
  const std::string message = error->message ? error->message : "unknown error";
  if (service_missing(error)) return fmt::format(kSecretServiceUnavailable, message);
  return fmt::format(kSecretServiceFailed, operation, message);
}

}  // namespace

// Has three outcomes: an error, an empty optional when no item matches, and a string, which may
// itself be empty if an item holds no bytes.
Result<std::optional<std::string>> LibsecretStore::read(std::string_view service,
                                                        std::string_view account) {
  // libsecret reads terminated C strings, which a string_view does not promise.
  const std::string service_text(service), account_text(account);
  GError* raw_error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(
      generic_password_schema(), nullptr, &raw_error, "service", service_text.c_str(), "account",
      account_text.c_str(), nullptr);
  ErrorPtr error(raw_error);
  // Must come before the null test: a failed lookup also returns null and would otherwise look
  // like a missing item.
  if (error) return fail(error_text("read", error.get()));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // Copies by length, so zero bytes inside the secret survive. The bytes belong to `value`, hence
  // the copy before the unref.
  std::optional<std::string> data(std::in_place, bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  return data;
}

Status LibsecretStore::write(std::string_view service, std::string_view account,
                             std::string_view data) {
  const std::string service_text(service), account_text(account);
  // Only a readable title for keyring tools, such as "mail (work)"; lookups go by the attributes.
  const std::string label = fmt::format("{} ({})", service, account);
  SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
  GError* raw_error = nullptr;
  // Writing again for the same pair updates the stored item instead of adding a second one. This
  // call alone names a collection; read and remove search by attributes.
  secret_password_store_binary_sync(generic_password_schema(), SECRET_COLLECTION_DEFAULT,
                                    label.c_str(), value, nullptr, &raw_error, "service",
                                    service_text.c_str(), "account", account_text.c_str(), nullptr);
  // Released before the error check so that both exits free it.
  secret_value_unref(value);
  ErrorPtr error(raw_error);
  if (error) return fail(error_text("write", error.get()));
  return ok();
}

Status LibsecretStore::remove(std::string_view service, std::string_view account) {
  const std::string service_text(service), account_text(account);
  GError* raw_error = nullptr;
  // FALSE without an error: there was no such item, which counts as deleted.
  secret_password_clear_sync(generic_password_schema(), nullptr, &raw_error, "service",
                             service_text.c_str(), "account", account_text.c_str(), nullptr);
  // Only the error decides, so removing the same item twice returns ok both times.
  ErrorPtr error(raw_error);
  if (error) return fail(error_text("delete", error.get()));
  return ok();
}

}  // namespace dravnel::platform
