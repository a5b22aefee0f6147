#pragma once

#include <QScrollArea>

class QEvent;
class QResizeEvent;

namespace tolvane::app {

// A scroll area for a column whose content wraps its text (its height depends on its width). It
// scrolls vertically only, and shows its vertical bar exactly while the content, laid out at the
// area's whole width, is taller than the area: Qt's as-needed rule can leave an empty bar standing
// beside such content once it fits again.
class FittingScrollArea final : public QScrollArea {
  Q_OBJECT

 public:
  explicit FittingScrollArea(QWidget* parent = nullptr);

  // The content, resized with the area; it is watched for changes of its layout.
  void setContent(QWidget* content);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit();
};

}  // namespace tolvane::app
