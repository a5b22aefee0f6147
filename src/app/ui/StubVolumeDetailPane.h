#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/ui/VolumeDetailPane.h"
#endif

class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvane::app {

// A plain stand-in for the volume detail screen: the volume's name as an editable field and an
// Apply button. Enough to edit, apply and discard a volume from the main window.
class StubVolumeDetailPane final : public VolumeDetailPane {
  Q_OBJECT

 public:
  explicit StubVolumeDetailPane(VolumeDetailContext context, QWidget* parent = nullptr);

  void volumeChanged(const Volume& stored) override;
  void existingNamesChanged(const std::vector<std::string>& names) override;
  void resetToCommitted() override;

  [[nodiscard]] QLineEdit* nameField() const { return nameField_; }
  [[nodiscard]] QPushButton* applyButton() const { return apply_; }
  [[nodiscard]] const Volume& draft() const { return draft_; }
  // Takes an edited copy as the user would type it.
  void edit(const Volume& draft);

 private:
  void showDraft();
  void publish();

  VolumeDetailContext context_;
  Volume committed_;
  Volume draft_;
  bool dirty_ = false;
  QLabel* title_;
  QLabel* path_;
  QLineEdit* nameField_;
  QPushButton* apply_;
};

}  // namespace tolvane::app
