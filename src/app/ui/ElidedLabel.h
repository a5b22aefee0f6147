#pragma once

#include <QFrame>
#include <QString>

class QFontMetrics;

namespace tolvane::app {

// One line of plain text (a name, a path) that fits itself to its width: cut in the middle or at
// the end with "…". The text is never read as markup. With `setPathToolTip` the full text shows
// as the tooltip (escaped plain text).
class ElidedLabel : public QFrame {
  Q_OBJECT

 public:
  explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
  ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);

  void setText(const QString& text);
  [[nodiscard]] const QString& text() const { return text_; }
  void setElideMode(Qt::TextElideMode mode);
  [[nodiscard]] Qt::TextElideMode elideMode() const { return mode_; }
  void setFullTextToolTip(bool enabled);
  void setAlignment(Qt::Alignment alignment);

  // The text as drawn at the current width.
  [[nodiscard]] QString shownText() const;

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateToolTip();

  QString text_;
  Qt::TextElideMode mode_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
  bool fullTextToolTip_ = false;
};

// Where a sentence names a volume: `text` with `name` in it cut at its end, with "…", to at most
// `width` pixels of `metrics`, so the words around it stay whole. A name that fits, or that the text
// does not hold, leaves the text as it is.
[[nodiscard]] QString withNameShortened(const QString& text, const QString& name, const QFontMetrics& metrics,
                                        int width);

// `text` on one line `width` pixels wide: the name in it loses its end first, then, where that is not
// enough, the text its own.
[[nodiscard]] QString fittedToLine(const QString& text, const QString& name, const QFontMetrics& metrics, int width);

}  // namespace tolvane::app
