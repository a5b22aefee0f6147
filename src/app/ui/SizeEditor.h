#pragma once

#include "async/Connection.h"

#include <QWidget>

#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tolvane::app {

class SizeEditorModel;

// The identifier of the user's locale ("de_DE") for the size editor's captions.
[[nodiscard]] std::string userLocaleName();

// The control for a volume's size: two auto-repeating arrow buttons (the stepper), a numeric field
// without a validator (what the user types stays as typed), a unit menu, and under them the status
// caption (grey, or red with a red field border when the size is not acceptable) and, for a folder
// with content, the content line. A view of a SizeEditorModel, which it keeps alive.
class SizeEditor : public QWidget {
  Q_OBJECT

 public:
  explicit SizeEditor(std::shared_ptr<SizeEditorModel> model, QWidget* parent = nullptr);
  ~SizeEditor() override;

  [[nodiscard]] SizeEditorModel& model() const { return *model_; }
  [[nodiscard]] QLineEdit* field() const { return field_; }
  [[nodiscard]] QComboBox* unitMenu() const { return unit_; }
  [[nodiscard]] QToolButton* upButton() const { return up_; }
  [[nodiscard]] QToolButton* downButton() const { return down_; }
  [[nodiscard]] QLabel* statusLabel() const { return status_; }
  [[nodiscard]] QLabel* contentLabel() const { return content_; }
  // The field's outline is red.
  [[nodiscard]] bool showsErrorOutline() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void render();

  std::shared_ptr<SizeEditorModel> model_;
  QToolButton* up_;
  QToolButton* down_;
  QLineEdit* field_;
  QWidget* outline_;
  QComboBox* unit_;
  QLabel* status_;
  QLabel* content_;
  async::Connection changes_;
};

}  // namespace tolvane::app
