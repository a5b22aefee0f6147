/*
 * Asks whether to apply, discard or keep editing unsaved volume changes, and reports the choice
 * through three callbacks. The constructor builds the whole dialog and wires the buttons; nothing
 * is redrawn later. No path here closes the sheet, not even Apply or Discard, so its owner must
 * hide it after handling the callback.
 */
#include "app/ui/UnsavedChangesSheet.h"

#include "app/ui/Theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::app {

// The cancel callback is kept as a member because the button, Escape and the window's close all
// use it; the other two serve one button each and move into its handler. Any of them may be empty.
UnsavedChangesSheet::UnsavedChangesSheet(std::function<void()> onApply, std::function<void()> onDiscard,
                                         std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent),
      onCancel_(std::move(onCancel)),
      cancel_(new QPushButton(tr("Cancel"), this)),
      discard_(new QPushButton(tr("Discard"), this)),
      apply_(new QPushButton(tr("Apply"), this)) {
  setObjectName(QStringLiteral("unsaved-changes-sheet"));
  setWindowTitle(tr("Unsaved Changes"));
  setWindowModality(Qt::WindowModal);
  // Only the width is fixed; the height is left to the layout, so a longer translation of the
  // message can wrap onto more lines.
  setFixedWidth(kWidth);

  constexpr int kSymbolSize = 36;
  auto* symbol = new QLabel(this);
  symbol->setPixmap(Theme::symbol("exclamationmark.triangle.fill", Theme::system(SystemColor::yellow, palette()))
                        .pixmap(kSymbolSize, kSymbolSize));
  symbol->setFixedSize(kSymbolSize, kSymbolSize);

  auto* title = new QLabel(tr("Unsaved Changes"), this);
  title->setObjectName(QStringLiteral("unsaved-changes-title"));
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignHCenter);
  title->setFont(Theme::font(TextStyle::headline));

  auto* message =
      new QLabel(tr("You have unsaved changes to this volume. Apply or discard them before continuing."), this);
  message->setObjectName(QStringLiteral("unsaved-changes-message"));
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignHCenter);
  message->setFont(Theme::font(TextStyle::body));
  QPalette messagePalette = message->palette();
  messagePalette.setColor(QPalette::WindowText, Theme::secondary(palette()));
  message->setPalette(messagePalette);

  cancel_->setObjectName(QStringLiteral("unsaved-changes-cancel-button"));
  discard_->setObjectName(QStringLiteral("unsaved-changes-discard-button"));
  apply_->setObjectName(QStringLiteral("unsaved-changes-apply-button"));
  // A copy of the button's own palette is changed, so only the text turns red and the other
  // colours stay.
  QPalette destructive = discard_->palette();
  destructive.setColor(QPalette::ButtonText, Theme::system(SystemColor::red, palette()));
  discard_->setPalette(destructive);
  // Return belongs to Apply alone; Discard has no key, so no keystroke throws edits away.
  cancel_->setAutoDefault(false);
  discard_->setAutoDefault(false);
  apply_->setAutoDefault(false);
  apply_->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(discard_);
  buttons->addWidget(apply_);
  buttons->addStretch(1);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  column->addWidget(symbol, 0, Qt::AlignHCenter);
  column->addWidget(title);
  column->addWidget(message);
  column->addSpacing(4);
  column->addLayout(buttons);

  // Calling an empty std::function throws, hence the check before each call.
  connect(apply_, &QPushButton::clicked, this, [apply = std::move(onApply)] {
    if (apply) apply();
  });
  connect(discard_, &QPushButton::clicked, this, [discard = std::move(onDiscard)] {
    if (discard) discard();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (onCancel_) onCancel_();
  });
}

void UnsavedChangesSheet::reject() {
  // Escape is Cancel; whether the sheet goes is the owner's call.
  if (onCancel_) onCancel_();
}

void UnsavedChangesSheet::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open. The base handler is not called, as it would go
  // through reject() and could report the cancel a second time.
  event->ignore();
  if (onCancel_) onCancel_();
}

}  // namespace tolvane::app
