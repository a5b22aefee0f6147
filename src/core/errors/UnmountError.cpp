#include "core/errors/UnmountError.h"

#include "core/errors/CaseNameOf.h"

#include <algorithm>

namespace tolvane {

namespace {

UnmountError::Case fromHelper(const HelperError& error) {
  if (const auto* transport = std::get_if<HelperError::TransportFailure>(&error.value())) {
    return UnmountError::UnmountFailed{transport->message};
  }
  return UnmountError::HelperRefused{error.message()};
}

struct UnmountSentence {
  std::string operator()(const UnmountError::HelperRefused& c) const { return "Failed to unmount Tolvane: " + c.message; }
  std::string operator()(const UnmountError::UnmountFailed& c) const { return "Failed to unmount Tolvane: " + c.reason; }
  std::string operator()(const UnmountError::FolderBehind& c) const {
    return "The disk was unmounted without saving, but its last save could not be copied back into your folder (" +
           c.reason +
           "), which still has older contents. Your data is safe \u2014 the last save will be restored automatically "
           "the next time you mount this disk.";
  }
};

}  // namespace

UnmountError::UnmountError(Case value) : value_(std::move(value)) { setWhat(std::visit(UnmountSentence{}, value_)); }

UnmountError::UnmountError(const HelperError& error) : UnmountError(fromHelper(error)) {}

bool UnmountError::isResourceBusyMessage(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lower.find("resource busy") != std::string::npos || lower.find("target is busy") != std::string::npos;
}

bool UnmountError::isResourceBusy() const {
  const auto* refused = std::get_if<HelperRefused>(&value_);
  return refused != nullptr && isResourceBusyMessage(refused->message);
}

std::optional<TelemetryProperties> UnmountError::telemetryProperties() const {
  if (const auto* refused = std::get_if<HelperRefused>(&value_)) {
    return TelemetryProperties{{"helper_code", std::string("helper_refused")},
                               {"is_resource_busy", isResourceBusyMessage(refused->message)}};
  }
  if (std::holds_alternative<FolderBehind>(value_)) return std::nullopt;
  return TelemetryProperties{{"helper_code", std::string("transport_failure")}};
}

std::string_view UnmountError::caseName() const { return caseNameOf(value_); }

}  // namespace tolvane
