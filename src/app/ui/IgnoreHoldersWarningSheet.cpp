#include "app/ui/IgnoreHoldersWarningSheet.h"

#include "app/ui/Theme.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolvane::app {

namespace {

constexpr int kSheetWidth = 420;

}  // namespace

IgnoreHoldersWarningSheet::IgnoreHoldersWarningSheet(std::function<void(bool)> onNeverShowAgain,
                                                     std::function<void()> onProceed, std::function<void()> onCancel,
                                                     QWidget* parent)
    : QDialog(parent),
      onCancel_(std::move(onCancel)),
      neverShowAgain_(new QCheckBox(tr("Never show this warning again"), this)),
      cancel_(new QPushButton(tr("Cancel"), this)),
      proceed_(new QPushButton(tr("Proceed"), this)) {
  setObjectName(QStringLiteral("ignore-holders-warning"));
  setWindowTitle(tr("Ignore apps"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(kSheetWidth);

  auto* symbol = new QLabel(this);
  const int symbolSize = Theme::pixelSize(TextStyle::title2) + 5;
  symbol->setPixmap(Theme::symbol("exclamationmark.triangle.fill", Theme::system(SystemColor::orange, palette()))
                        .pixmap(symbolSize, symbolSize));
  symbol->setFixedSize(symbolSize, symbolSize);

  auto* title = new QLabel(tr("Ignore apps that are still using the volume?"), this);
  title->setObjectName(QStringLiteral("ignore-holders-warning-title"));
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  QFont titleFont = Theme::font(TextStyle::headline);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  auto* message = new QLabel(tr("Saving while apps have files open can capture a partial write. The saved copy may be "
                                "inconsistent, and the volume may not unmount cleanly."),
                             this);
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setFont(Theme::font(TextStyle::callout));
  QPalette messagePalette = message->palette();
  messagePalette.setColor(QPalette::WindowText, Theme::secondary(palette()));
  message->setPalette(messagePalette);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  texts->addWidget(title);
  texts->addWidget(message);
  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  top->addWidget(symbol, 0, Qt::AlignTop);
  top->addLayout(texts, 1);

  neverShowAgain_->setObjectName(QStringLiteral("ignore-holders-never-show-again"));
  neverShowAgain_->setFont(Theme::font(TextStyle::body));
  cancel_->setObjectName(QStringLiteral("ignore-holders-cancel-button"));
  proceed_->setObjectName(QStringLiteral("ignore-holders-proceed-button"));
  QPalette destructive = proceed_->palette();
  destructive.setColor(QPalette::ButtonText, Theme::system(SystemColor::red, palette()));
  proceed_->setPalette(destructive);
  // Return belongs to Proceed alone.
  cancel_->setAutoDefault(false);
  proceed_->setAutoDefault(false);
  proceed_->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(proceed_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(14);
  column->addLayout(top);
  column->addWidget(neverShowAgain_);
  column->addLayout(buttons);

  connect(neverShowAgain_, &QCheckBox::toggled, this, [report = std::move(onNeverShowAgain)](bool checked) {
    if (report) report(checked);
  });
  connect(proceed_, &QPushButton::clicked, this, [proceed = std::move(onProceed)] {
    if (proceed) proceed();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (onCancel_) onCancel_();
  });
}

void IgnoreHoldersWarningSheet::setNeverShowAgain(bool checked) {
  const QSignalBlocker quiet(neverShowAgain_);
  neverShowAgain_->setChecked(checked);
}

void IgnoreHoldersWarningSheet::reject() {
  // Escape is Cancel; whether the dialog goes is the owner's call.
  if (onCancel_) onCancel_();
}

void IgnoreHoldersWarningSheet::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (onCancel_) onCancel_();
}

}  // namespace tolvane::app
