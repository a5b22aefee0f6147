#pragma once

#include "async/Connection.h"

#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace tolvane {
struct RemoteVolumeConfiguration;
}

namespace tolvane::app {

class HoverButton;
class VolumeOptionsViewModel;
class OptionCheckboxRow;
class RemoteStorageForm;

// The end of the options section's saving block: the switch that puts a volume's saved data on an
// S3-compatible remote and, while it is on, either a summary of the remote the volume uses or will
// use (with "Disconnect") or the set-up: provider, its fields, the last failure, "Reset" and
// "Validate connection". Everything it shows is derived from the volume options editor state on
// each change; it keeps no state of its own.
class RemoteStorageBlock : public QWidget {
  Q_OBJECT

 public:
  enum class Mode { hidden, summary, setUp };

  explicit RemoteStorageBlock(std::shared_ptr<VolumeOptionsViewModel> model, QWidget* parent = nullptr);
  ~RemoteStorageBlock() override;

  [[nodiscard]] Mode mode() const;

  // The parts, for the section and the tests.
  [[nodiscard]] OptionCheckboxRow* switchRow() const { return switchRow_; }
  [[nodiscard]] QLabel* summaryHeading() const { return summaryHeading_; }
  [[nodiscard]] QLabel* setUpHeading() const { return setUpHeading_; }
  [[nodiscard]] QLabel* connectionLabel() const { return connection_; }
  [[nodiscard]] QLabel* addressLabel() const { return address_; }
  [[nodiscard]] HoverButton* disconnectButton() const { return disconnect_; }
  [[nodiscard]] QComboBox* providerMenu() const { return providerMenu_; }
  [[nodiscard]] RemoteStorageForm* form() const { return form_; }
  [[nodiscard]] QLabel* errorLabel() const { return error_; }
  [[nodiscard]] QPushButton* resetButton() const { return reset_; }
  [[nodiscard]] QPushButton* validateButton() const { return validate_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildSummary();
  QWidget* buildSetUp();
  void render();
  void renderHeading(QLabel* heading, bool changed);
  void renderSummary(const RemoteVolumeConfiguration& configuration);
  void renderSetUp();
  void applyColours();

  std::shared_ptr<VolumeOptionsViewModel> model_;
  OptionCheckboxRow* switchRow_ = nullptr;
  QWidget* panel_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* summaryPage_ = nullptr;
  QWidget* setUpPage_ = nullptr;
  QLabel* summaryHeading_ = nullptr;
  QLabel* setUpHeading_ = nullptr;
  QLabel* connection_ = nullptr;
  QLabel* address_ = nullptr;
  HoverButton* disconnect_ = nullptr;
  QLabel* providerCaption_ = nullptr;
  QComboBox* providerMenu_ = nullptr;
  QWidget* providerDetails_ = nullptr;
  RemoteStorageForm* form_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* validate_ = nullptr;
  // Last: disconnected before anything they call into goes away.
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
