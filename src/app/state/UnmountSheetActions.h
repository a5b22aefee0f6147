#pragma once

#include <optional>
#include <string>

namespace tolvane::app {

// What the user chose to ignore: one holder row, or every holder that still holds files.
struct UnmountIgnoreScope {
  std::optional<std::string> holderRowID;  // none: all open holders

  [[nodiscard]] static UnmountIgnoreScope holder(std::string rowID) { return {std::move(rowID)}; }
  [[nodiscard]] static UnmountIgnoreScope allOpenHolders() { return {}; }

  friend bool operator==(const UnmountIgnoreScope&, const UnmountIgnoreScope&) = default;
};

// The choices the unmount and quit sheet passes on: to the unmount controller, and in the quit
// sheet the quit's answers to the quit workflow. The sheet only reads the controller's state and
// calls these; they decide what follows (which rows change, whether the sheet stays). All on the
// main executor, all returning at once.
class UnmountSheetActions {
 public:
  virtual ~UnmountSheetActions() = default;

  // A holder row's own buttons, by the row's id.
  virtual void quitHolder(const std::string& rowID) = 0;
  virtual void forceQuitHolder(const std::string& rowID) = 0;
  virtual void ignoreHolder(const std::string& rowID) = 0;
  // The footer's Ignore (all open holders); may raise the ignore warning first.
  virtual void requestIgnore(const UnmountIgnoreScope& scope) = 0;
  // The ignore warning's Proceed and Cancel.
  virtual void confirmIgnore() = 0;
  virtual void cancelIgnore() = 0;
  // The footer's Cancel, Escape while it is shown, and a close of the sheet by the user: the unmount
  // sheet's to the controller, the quit sheet's to the quit workflow (which stops and stays).
  virtual void cancel() = 0;
  // Close: back to idle, the sheet hidden.
  virtual void reset(bool animated) = 0;
  // The quit sheet's Quit (and its own timer after a quit without failures): the app ends.
  virtual void quit() = 0;
  // The quit sheet's Stay: the app stays, and the sheet closes.
  virtual void stay() = 0;

 protected:
  UnmountSheetActions() = default;
  UnmountSheetActions(const UnmountSheetActions&) = default;
  UnmountSheetActions& operator=(const UnmountSheetActions&) = default;
};

}  // namespace tolvane::app
