/*
 * Turns a failed unmount into one stored case, a sentence for the user and a set of telemetry
 * tags. The case is given directly or mapped from a helper error, stored, then rendered once by a
 * visitor whose text goes to setWhat. The busy check and the telemetry read the stored case again,
 * not the sentence, so rewording a sentence does not affect them.
 */
#include "core/errors/UnmountError.h"

#include "core/errors/CaseNameOf.h"

#include <algorithm>

namespace tolvane {

namespace {

// Only a transport failure is picked out; whatever else the helper reports is flattened to its
// message. A case added to HelperError therefore becomes HelperRefused here without a compile
// error.
UnmountError::Case fromHelper(const HelperError& error) {
  if (const auto* transport = std::get_if<HelperError::TransportFailure>(&error.value())) {
    return UnmountError::UnmountFailed{transport->message};
  }
  return UnmountError::HelperRefused{error.message()};
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string notDone(UnmountError::NotAtItsPath::Step step) {
  using Step = UnmountError::NotAtItsPath::Step;
  switch (step) {
    case Step::save: return "was not saved";
    case Step::unmount: return "was not saved or unmounted";
    case Step::remove: return "was not deleted";
    case Step::mount: return "was not mounted again";
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler can
  // warn when a new step is not handled.
  return "was left alone";
}

struct UnmountSentence {
  std::string operator()(const UnmountError::NotAtItsPath& c) const {
    const std::string start = quoted(c.name) + " " + notDone(c.step) + ": ";
    // Tested before `where`: once the mount is gone there is nothing to put back or copy out, so a
    // given `where` is ignored.
    if (c.gone) {
      return start + "the volume Tolvane mounted at " + quoted(c.path) +
             " is no longer mounted there or anywhere else, and what that path leads to now is not it. " +
             "Its last save is kept as it was.";
    }
    const std::string lost = quoted(c.path) +
                             " no longer leads to the volume Tolvane mounted there: a folder on the way was moved, " +
                             "or replaced by a symbolic link, and root follows no link to a volume. ";
    if (!c.where) {
      return start + lost + "Its content may still be in memory; find its mount with: findmnt -t tmpfs -S tolvane";
    }
    return start + lost + "Its content is still in memory, mounted at " + quoted(*c.where) +
           ". Put the folder on the way back where it was (what took its place goes first) so that " + quoted(c.path) +
           " leads to it again, or copy what you need out of " + quoted(*c.where) +
           " and unmount it yourself: umount " + quoted(*c.where);
  }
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

// The visit reads value_, not `value`, which has been moved from by then.
UnmountError::UnmountError(Case value) : value_(std::move(value)) { setWhat(std::visit(UnmountSentence{}, value_)); }

UnmountError::UnmountError(const HelperError& error) : UnmountError(fromHelper(error)) {}

bool UnmountError::isResourceBusyMessage(std::string_view text) {
  std::string lower(text);
  // Folds only A to Z, whatever the locale, and passes other bytes unchanged: "Resource Busy"
  // becomes "resource busy" and matches below.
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
  // These two cases report no tags at all, which leaves only UnmountFailed for the last return. A
  // case added to the variant would also fall through to it and be tagged transport_failure.
  if (std::holds_alternative<FolderBehind>(value_) || std::holds_alternative<NotAtItsPath>(value_)) {
    return std::nullopt;
  }
  return TelemetryProperties{{"helper_code", std::string("transport_failure")}};
}

std::string_view UnmountError::caseName() const { return caseNameOf(value_); }

}  // namespace tolvane
