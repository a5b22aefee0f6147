#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tolvane::app {

// Lets the user choose one existing folder. The choice (none when cancelled) arrives later through
// `chosen`; nothing blocks while the dialog is open. A port, so views are tested with a recording fake.
class FolderPicker {
 public:
  struct Request {
    QString title;
    QString startFolder;
    QString acceptLabel;

    bool operator==(const Request&) const = default;
  };

  virtual ~FolderPicker() = default;
  virtual void pick(QWidget* window, const Request& request, std::function<void(std::optional<QString>)> chosen) = 0;
};

// A QFileDialog for directories only, window-modal to the innermost modal widget (a sheet that is
// open over `window`), opened with open().
class DialogFolderPicker final : public FolderPicker {
 public:
  void pick(QWidget* window, const Request& request, std::function<void(std::optional<QString>)> chosen) override;
};

}  // namespace tolvane::app
