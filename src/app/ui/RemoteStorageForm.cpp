/*
 * Builds and re-renders a column of labelled controls from a provider descriptor. setDescriptor
 * decides which rows exist and in what order, reusing the ones that still fit, and renderRow then
 * writes the stored values into them. Data also flows the other way: a user's edit goes from the
 * control's signal into one of the two maps, and only then is the matching edited signal emitted,
 * so a listener reading the maps sees the new value. Rendering never emits those signals, because
 * the controls are connected through signals Qt sends for user input only.
 */
#include "app/ui/RemoteStorageForm.h"

#include "app/ui/Theme.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tolvane::app {
namespace {

using FieldKind = RemoteStorageForm::Descriptor::FieldKind;

// A missing key reads as an empty string, and the lookup does not add the key to the map.
std::string valueIn(const RemoteStorageForm::Values& values, const std::string& key) {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

RemoteStorageForm::RemoteStorageForm(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(8);
}

// Creates the widgets of one row and wires its editor. Exactly one of edit and menu is set,
// matching the kind, and the other stays null; renderRow relies on this. Caption text, placeholder
// and menu entries are left to setDescriptor, which sets them on kept rows too.
RemoteStorageForm::Row RemoteStorageForm::makeRow(const Descriptor::Field& field) {
  Row row;
  row.kind = field.kind;
  row.container = new QWidget(this);
  auto* lines = new QVBoxLayout(row.container);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);
  row.caption = new QLabel(row.container);
  row.caption->setTextFormat(Qt::PlainText);
  row.caption->setFont(Theme::font(TextStyle::caption));
  lines->addWidget(row.caption);

  // The handlers below outlive the field reference, so they capture their own copy of the key.
  const std::string key = field.key;
  if (field.kind == FieldKind::select) {
    row.menu = new QComboBox(row.container);
    row.menu->setFont(Theme::font(TextStyle::subheadline));
    row.menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires only for a choice by the user, not for setCurrentIndex or a refill, so
    // rendering cannot report itself as an edit.
    connect(row.menu, &QComboBox::activated, this, [this, key, menu = row.menu](int index) {
      fieldValues_[key] = menu->itemData(index).toString().toStdString();
      Q_EMIT fieldValuesEdited();
    });
    lines->addWidget(row.menu, 0, Qt::AlignLeft);
  } else {
    row.edit = new QLineEdit(row.container);
    row.edit->setFont(Theme::font(TextStyle::subheadline));
    row.edit->setClearButtonEnabled(false);
    if (field.kind == FieldKind::secret) {
      row.edit->setEchoMode(QLineEdit::Password);
      // Only what the user types reaches the map: never the text Qt sets, and never untrimmed.
      connect(row.edit, &QLineEdit::textEdited, this, [this, key](const QString& text) {
        secrets_[key] = RemoteFormValues::storedSecret(text.toStdString());
        Q_EMIT secretsEdited();
      });
    } else {
      connect(row.edit, &QLineEdit::textEdited, this, [this, key](const QString& text) {
        fieldValues_[key] = text.toStdString();
        Q_EMIT fieldValuesEdited();
      });
    }
    lines->addWidget(row.edit);
  }
  return row;
}

// Compares values and texts in order and rebuilds only on a difference, since clearing the menu
// also loses its current choice.
void RemoteStorageForm::fillMenu(QComboBox* menu, const Descriptor::Field& field) {
  const auto entries = RemoteFormValues::selectEntries(field);
  bool same = menu->count() == static_cast<int>(entries.size());
  for (int i = 0; same && i < menu->count(); ++i) {
    same = menu->itemData(i).toString() == qs(entries[static_cast<std::size_t>(i)].value) &&
           menu->itemText(i) == qs(entries[static_cast<std::size_t>(i)].text);
  }
  if (same) return;
  menu->clear();
  for (const auto& entry : entries) menu->addItem(qs(entry.text), qs(entry.value));
}

// Rows are moved from rows_ into kept as they are matched, so whatever remains in rows_ afterwards
// has no place in the new descriptor. An equal descriptor returns early and touches no widget.
void RemoteStorageForm::setDescriptor(const Descriptor& descriptor) {
  if (descriptor_ == descriptor) return;
  descriptor_ = descriptor;
  std::map<std::string, Row> kept;
  order_.clear();
  for (const auto& field : RemoteFormValues::orderedFields(descriptor)) {
    if (kept.contains(field.key)) continue;  // a key listed twice gets one row
    auto it = rows_.find(field.key);
    Row row;
    // The kind must match too: a key that changes from text to secret needs a new, masked editor.
    if (it != rows_.end() && it->second.kind == field.kind) {
      row = it->second;
      rows_.erase(it);
    } else {
      row = makeRow(field);
    }
    row.caption->setText(qs(RemoteFormValues::caption(descriptor, field)));
    if (row.edit != nullptr) row.edit->setPlaceholderText(qs(field.label));
    if (row.menu != nullptr) fillMenu(row.menu, field);
    row.container->setAccessibleName(qs(field.label));
    kept.emplace(field.key, row);
    order_.push_back(field.key);
  }
  // Deleting the container takes its caption and control with it, as they are its children.
  for (auto& [key, row] : rows_) delete row.container;
  rows_ = std::move(kept);
  // Re-adding moves a kept row to its new place without recreating it (its focus stays).
  for (const auto& key : order_) layout_->removeWidget(rows_.at(key).container);
  for (const auto& key : order_) layout_->addWidget(rows_.at(key).container);
  applyCaptionColours();
  // New rows are still blank and refilled menus have lost their choice, so each row is rendered
  // again from the maps.
  for (const auto& key : order_) renderRow(key, rows_.at(key));
}

void RemoteStorageForm::setValues(const Values& fieldValues, const Values& secrets) {
  fieldValues_ = fieldValues;
  secrets_ = secrets;
  for (const auto& key : order_) renderRow(key, rows_.at(key));
}

void RemoteStorageForm::renderRow(const std::string& key, const Row& row) {
  switch (row.kind) {
    case FieldKind::text: {
      const QString value = qs(valueIn(fieldValues_, key));
      if (row.edit->text() != value) row.edit->setText(value);
      break;
    }
    case FieldKind::secret: {
      const std::string value = valueIn(secrets_, key);
      // Compares in stored form: with "abc " in the editor and "abc" in the map the two are equal,
      // and the text stays as typed.
      if (RemoteFormValues::storedSecret(row.edit->text().toStdString()) != value) row.edit->setText(qs(value));
      break;
    }
    case FieldKind::select: {
      // findData gives -1 for a value without an entry, which leaves the menu with nothing chosen.
      const int index = row.menu->findData(qs(valueIn(fieldValues_, key)));
      if (row.menu->currentIndex() != index) row.menu->setCurrentIndex(index);
      break;
    }
  }
}

QLabel* RemoteStorageForm::captionFor(const std::string& key) const {
  const auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : it->second.caption;
}

QLineEdit* RemoteStorageForm::lineEditFor(const std::string& key) const {
  const auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : it->second.edit;
}

QComboBox* RemoteStorageForm::menuFor(const std::string& key) const {
  const auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : it->second.menu;
}

std::vector<std::string> RemoteStorageForm::rowKeys() const { return order_; }

void RemoteStorageForm::applyCaptionColours() {
  for (const auto& [key, row] : rows_) {
    QPalette palette = row.caption->palette();
    palette.setColor(QPalette::WindowText, Theme::secondary(this->palette()));
    row.caption->setPalette(palette);
  }
}

void RemoteStorageForm::changeEvent(QEvent* event) {
  // The colour is derived from this widget's palette but set on the captions, so updating them
  // does not trigger this handler again.
  if (event->type() == QEvent::PaletteChange) applyCaptionColours();
  QWidget::changeEvent(event);
}

}  // namespace tolvane::app
