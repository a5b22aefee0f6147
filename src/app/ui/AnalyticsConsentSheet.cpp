/*
 * Lays out a title, a checkbox and a Continue button, and writes the checkbox's state to the
 * preferences on each toggle. Continue merely accepts the dialog, so its result does not carry the
 * choice: dismissing the sheet in another way keeps what was last stored. Without preferences the
 * box starts unchecked and toggling it stores nothing.
 */
#include "app/ui/AnalyticsConsentSheet.h"

#include "app/state/AppPreferences.h"
#include "app/state/MainWindowDialogTexts.h"
#include "app/ui/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::app {

namespace {

constexpr int kInset = 20;
constexpr int kSpacing = 16;

}  // namespace

AnalyticsConsentSheet::AnalyticsConsentSheet(std::shared_ptr<AppPreferences> preferences, QWidget* parent)
    : QDialog(parent), preferences_(std::move(preferences)) {
  setObjectName(QStringLiteral("analytics-consent-sheet"));
  setWindowTitle(QStringLiteral("Tolvane"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(kWidth);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kInset, kInset, kInset, kInset);
  layout->setSpacing(kSpacing);

  auto* title = new QLabel(qs(MainWindowDialogTexts::consentTitle), this);
  title->setFont(Theme::font(TextStyle::headline));
  layout->addWidget(title);

  checkbox_ = new QCheckBox(qs(MainWindowDialogTexts::consentCheckbox), this);
  checkbox_->setObjectName(QStringLiteral("analytics-consent-checkbox"));
  // The stored choice; never chosen reads as consent.
  checkbox_->setChecked(preferences_ && preferences_->analyticsConsent());
  // Connected after setChecked, so showing the stored value writes nothing. A user who presses
  // Continue without touching the box leaves the preference as it was.
  connect(checkbox_, &QCheckBox::toggled, this, [this](bool on) {
    if (preferences_) preferences_->setAnalyticsConsent(on);
  });
  layout->addWidget(checkbox_);

  auto* row = new QHBoxLayout;
  // Takes up the free width, which pushes the button to the end of the row.
  row->addStretch(1);
  continue_ = new QPushButton(qs(MainWindowDialogTexts::consentContinue), this);
  continue_->setObjectName(QStringLiteral("analytics-consent-continue-button"));
  continue_->setDefault(true);
  continue_->setAutoDefault(true);
  connect(continue_, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(continue_);
  layout->addLayout(row);
}

}  // namespace tolvane::app
