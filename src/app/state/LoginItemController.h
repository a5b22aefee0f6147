#pragma once

#include "core/model/ProcessContext.h"
#include "observability/Log.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::app {

// Starts the app when the user logs in, through the desktop's autostart folder: the entry
// "<config home>/autostart/Tolvane.desktop" runs the installed app. Failures are logged with their
// reason and otherwise dropped: the user's choice stands until the next launch reads the status.
class LoginItemController : LoggerInjectable<LoginItemController> {
 public:
  // What stands in for a login item here: the XDG autostart entry.
  static constexpr std::string_view kLogTag = "AutostartEntry";
  static constexpr std::string_view kEntryName = "Tolvane.desktop";

  enum class Status {
    // No entry.
    notRegistered,
    // The entry is there and the desktop starts it.
    enabled,
    // The entry is there but says "Hidden=true" (the desktop's own way to switch it off).
    disabled,
  };

  // `autostartDirectory`: the folder the entry goes into (empty: the user has no home; then
  // nothing is ever registered). `executable`: what the entry starts.
  LoginItemController(std::filesystem::path autostartDirectory, std::string executable);

  // "$XDG_CONFIG_HOME/autostart" (when absolute, else "<home>/.config/autostart"), starting the
  // installed app.
  [[nodiscard]] static LoginItemController standard(const ProcessContext& context = ProcessContext::current());
  // "<bindir>/Tolvane" of the installation.
  [[nodiscard]] static std::string installedExecutable();

  // Writes the entry (atomically; a disabled one is replaced, so it is enabled again).
  void register_() const;
  // Removes the entry; no entry is no failure.
  void unregister() const;
  [[nodiscard]] Status status() const;
  [[nodiscard]] bool isEnabled() const { return status() == Status::enabled; }

  [[nodiscard]] std::filesystem::path entryPath() const;
  // The entry's text for `executable`.
  [[nodiscard]] static std::string entryText(std::string_view executable);

 private:
  std::filesystem::path autostartDirectory_;
  std::string executable_;
};

}  // namespace tolvane::app
