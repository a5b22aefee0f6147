#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace tolvane::app {

// A section heading: the text as given (plain, never markup) in capitals, 11 px bold with 0.44 px
// letter spacing, in the secondary label colour.
class SectionTitle : public QLabel {
  Q_OBJECT

 public:
  explicit SectionTitle(const QString& text, QWidget* parent = nullptr);

  void setTitle(const QString& text);
  [[nodiscard]] const QString& title() const { return title_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyColour();

  QString title_;
};

// A section title across the whole width, text at the left, with 16 px above, 4 px below and 8 px
// at either side.
class SubSectionTitle : public QWidget {
  Q_OBJECT

 public:
  explicit SubSectionTitle(const QString& text, QWidget* parent = nullptr);

  [[nodiscard]] SectionTitle* title() const { return title_; }

 private:
  SectionTitle* title_;
};

}  // namespace tolvane::app
