#pragma once

namespace tolvane::app {

// The one preference the unmount sheets use: whether the warning before ignoring holders is
// suppressed ("busyIgnoreWarningSuppressed"). The app's preferences provide it.
class BusyIgnoreWarningPreference {
 public:
  virtual ~BusyIgnoreWarningPreference() = default;
  [[nodiscard]] virtual bool busyIgnoreWarningSuppressed() const = 0;
  // Stored at once; also performed when the value does not change.
  virtual void setBusyIgnoreWarningSuppressed(bool suppressed) = 0;

 protected:
  BusyIgnoreWarningPreference() = default;
  BusyIgnoreWarningPreference(const BusyIgnoreWarningPreference&) = default;
  BusyIgnoreWarningPreference& operator=(const BusyIgnoreWarningPreference&) = default;
};

}  // namespace tolvane::app
