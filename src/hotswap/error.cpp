/*
 * Turns a HotswapError into text in two forms: a sentence for the page and a form that names the
 * variant for diagnosis. Both switch on the kind, which decides which of the other fields count.
 * For example, size 600 and limit 512 give "bundle too large: 600 bytes exceeds limit of 512
 * bytes" and "BundleTooLarge { size: 600, limit: 512 }".
 */
#include "hotswap/error.h"

#include <fmt/format.h>

#include "utils/os_error.h"

namespace dravnel::hotswap {
namespace {

// Without a default label the compiler can warn when a new kind has no case here; the last return
// covers values outside the enum.
std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Network: return "Network";
    case ErrorKind::Http: return "Http";
    case ErrorKind::BundleTooLarge: return "BundleTooLarge";
    case ErrorKind::Signature: return "Signature";
    case ErrorKind::Extraction: return "Extraction";
    case ErrorKind::InvalidManifest: return "InvalidManifest";
    case ErrorKind::Version: return "Version";
    case ErrorKind::Config: return "Config";
    case ErrorKind::NoPending: return "NoPending";
    case ErrorKind::InsecureUrl: return "InsecureUrl";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Serialization: return "Serialization";
    case ErrorKind::LockPoisoned: return "LockPoisoned";
  }
  return "Unknown";
}

// A text in double quotes with the usual escapes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // Other bytes pass through as they are, so UTF-8 text stays readable and further control
      // characters are not escaped.
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string HotswapError::message() const {
  switch (kind) {
    case ErrorKind::Network: return "network error: " + text;
    case ErrorKind::Http: return fmt::format("HTTP {}: {}", status, text);
    case ErrorKind::BundleTooLarge:
      return fmt::format("bundle too large: {} bytes exceeds limit of {} bytes", size, limit);
    case ErrorKind::Signature: return "signature verification failed: " + text;
    case ErrorKind::Extraction: return "extraction failed: " + text;
    case ErrorKind::InvalidManifest: return "invalid manifest: " + text;
    case ErrorKind::Version: return "version error: " + text;
    case ErrorKind::Config: return "configuration error: " + text;
    case ErrorKind::NoPending: return "no pending update \u2014 call check first";
    case ErrorKind::InsecureUrl:
      return fmt::format("insecure URL rejected: {} (set require_https = false to allow)", text);
    // The text comes from the stored errno when the message is built; the text field is not used
    // for this kind.
    case ErrorKind::Io: return "I/O error: " + os_error_text(os_errno);
    case ErrorKind::Serialization: return "serialization error: " + text;
    case ErrorKind::LockPoisoned: return "internal state error: lock poisoned";
  }
  return text;
}

// Kinds with several fields are written with braces, those without a payload as the bare name, and
// the rest as the name around a quoted text.
std::string HotswapError::diagnostic() const {
  const auto name = kind_name(kind);
  switch (kind) {
    case ErrorKind::Http:
      return fmt::format("{} {{ status: {}, message: {} }}", name, status, quoted(text));
    case ErrorKind::BundleTooLarge:
      return fmt::format("{} {{ size: {}, limit: {} }}", name, size, limit);
    case ErrorKind::NoPending:
    case ErrorKind::LockPoisoned:
      return std::string(name);
    case ErrorKind::Io:
      return fmt::format("{}({})", name, quoted(os_error_text(os_errno)));
    // A new kind that carries just a text needs no case here, but it does need its name in
    // kind_name.
    default:
      return fmt::format("{}({})", name, quoted(text));
  }
}

}  // namespace dravnel::hotswap
