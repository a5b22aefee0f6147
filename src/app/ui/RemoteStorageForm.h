#pragma once

#include "app/state/RemoteFormValues.h"

#include <QString>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tolvane::app {

// The settings of one remote-storage provider: a caption and a control per field of its descriptor,
// required fields first: a line edit for text, a masked line edit for secrets, a menu for selects.
// It edits two maps, the field values and the secrets, and reports each edit; the owner keeps the
// maps and renders them back with `setValues`. Rows are keyed by field key: a row of the same key
// and kind outlives a change of provider, with its text and focus. Keys the descriptor does not
// have stay in the maps untouched.
class RemoteStorageForm : public QWidget {
  Q_OBJECT

 public:
  using Descriptor = RemoteFormValues::Descriptor;
  using Values = RemoteFormValues::Values;

  explicit RemoteStorageForm(QWidget* parent = nullptr);

  void setDescriptor(const Descriptor& descriptor);
  [[nodiscard]] const std::optional<Descriptor>& descriptor() const { return descriptor_; }
  // Shows the maps. A field whose text already stands for its value is left as it is, so a
  // secret's blanks at either end (never stored) and the cursor survive.
  void setValues(const Values& fieldValues, const Values& secrets);
  [[nodiscard]] const Values& fieldValues() const { return fieldValues_; }
  [[nodiscard]] const Values& secrets() const { return secrets_; }

  // The row of a field key (for the block and the tests); null when the descriptor has no such key.
  [[nodiscard]] QLabel* captionFor(const std::string& key) const;
  [[nodiscard]] QLineEdit* lineEditFor(const std::string& key) const;
  [[nodiscard]] QComboBox* menuFor(const std::string& key) const;
  // The field keys in the order of the rows.
  [[nodiscard]] std::vector<std::string> rowKeys() const;

 Q_SIGNALS:
  // An edit changed fieldValues() or secrets().
  void fieldValuesEdited();
  void secretsEdited();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  struct Row {
    Descriptor::FieldKind kind = Descriptor::FieldKind::text;
    QWidget* container = nullptr;
    QLabel* caption = nullptr;
    QLineEdit* edit = nullptr;
    QComboBox* menu = nullptr;
  };

  Row makeRow(const Descriptor::Field& field);
  void fillMenu(QComboBox* menu, const Descriptor::Field& field);
  void renderRow(const std::string& key, const Row& row);
  void applyCaptionColours();

  std::optional<Descriptor> descriptor_;
  std::map<std::string, Row> rows_;
  std::vector<std::string> order_;
  Values fieldValues_;
  Values secrets_;
  QVBoxLayout* layout_;
};

}  // namespace tolvane::app
