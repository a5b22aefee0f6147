#pragma once

#include "async/Connection.h"

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvane::app {

class ElidedLabel;
class FolderPicker;
class NewVolumeSheetModel;
class SizeEditor;
class Spinner;

// The sheet in which the user creates a volume: the folder to mount over (chosen through the
// folder picker), an optional display name and the size. A window-modal dialog over its parent,
// opened with open(). Create ("Create Tolvane", the default button: Return) is enabled only while
// the model allows it and hands the volume to the model's create action; the parent closes the
// sheet. Cancel (Escape) closes it and does nothing else. A view of a NewVolumeSheetModel, which it
// keeps alive.
class NewVolumeSheet : public QDialog {
  Q_OBJECT

 public:
  NewVolumeSheet(std::shared_ptr<NewVolumeSheetModel> model, FolderPicker& picker, QWidget* parent = nullptr);
  ~NewVolumeSheet() override;

  [[nodiscard]] NewVolumeSheetModel& model() const { return *model_; }
  [[nodiscard]] ElidedLabel* pathLabel() const { return path_; }
  [[nodiscard]] QLabel* pathErrorLabel() const { return pathError_; }
  [[nodiscard]] QLineEdit* nameField() const { return name_; }
  [[nodiscard]] SizeEditor* sizeEditor() const { return sizeEditor_; }
  [[nodiscard]] QPushButton* chooseButton() const { return choose_; }
  [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }
  [[nodiscard]] QPushButton* createButton() const { return create_; }
  [[nodiscard]] Spinner* measuringIndicator() const { return measuring_; }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void chooseFolder();
  void render();
  void fitHeight();

  std::shared_ptr<NewVolumeSheetModel> model_;
  FolderPicker& picker_;
  ElidedLabel* path_;
  QPushButton* choose_;
  Spinner* measuring_;
  QLabel* pathCaption_;
  QLabel* pathError_;
  QLineEdit* name_;
  QLabel* nameCaption_;
  SizeEditor* sizeEditor_;
  QPushButton* cancel_;
  QPushButton* create_;
  async::Connection changes_;
};

}  // namespace tolvane::app
