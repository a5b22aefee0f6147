/*
 * Edits one volume's name by holding two copies of the volume, the stored one and the user's
 * draft. Typing, a new stored value and a reset each change a copy, then refresh the widgets and
 * announce the result, in that order. The dirty flag is the outcome of the last announcement, not
 * a live comparison.
 */
#include "app/ui/StubVolumeDetailPane.h"

#include "app/ui/Theme.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolvane::app {

// The copies read the context_ member, which is initialised before them; the parameter has been
// moved from by then.
StubVolumeDetailPane::StubVolumeDetailPane(VolumeDetailContext context, QWidget* parent)
    : VolumeDetailPane(parent),
      context_(std::move(context)),
      committed_(context_.volume),
      draft_(context_.volume),
      title_(new QLabel(this)),
      path_(new QLabel(this)),
      nameField_(new QLineEdit(this)),
      apply_(new QPushButton(tr("Apply"), this)) {
  setObjectName(QStringLiteral("volume-detail"));
  title_->setObjectName(QStringLiteral("volume-detail-title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(Theme::font(TextStyle::title2));
  path_->setTextFormat(Qt::PlainText);
  QPalette pathPalette = path_->palette();
  pathPalette.setColor(QPalette::WindowText, Theme::secondary(palette()));
  path_->setPalette(pathPalette);
  nameField_->setObjectName(QStringLiteral("volume-detail-name-field"));
  apply_->setObjectName(QStringLiteral("volume-detail-apply-button"));

  auto* form = new QFormLayout;
  form->addRow(tr("Name"), nameField_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(apply_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  column->addWidget(title_);
  column->addWidget(path_);
  column->addLayout(form);
  column->addLayout(buttons);
  column->addStretch(1);

  connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    Volume edited = draft_;
    // An emptied field means no custom name, not a custom name of zero length.
    edited.customName = text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString());
    edit(edited);
  });
  connect(apply_, &QPushButton::clicked, this, [this] {
    // Applying leaves committed_ alone, so the pane stays dirty until volumeChanged() brings the
    // stored volume.
    if (context_.onUpdate) (void)context_.onUpdate(draft_);
  });
  showDraft();
}

void StubVolumeDetailPane::edit(const Volume& draft) {
  draft_ = draft;
  showDraft();
  publish();
}

void StubVolumeDetailPane::volumeChanged(const Volume& stored) {
  committed_ = stored;
  // An unsaved draft survives a change from outside; an untouched one follows it. dirty_ still
  // describes the state before this change, so publish() has to come afterwards.
  if (!dirty_) draft_ = stored;
  showDraft();
  publish();
}

void StubVolumeDetailPane::existingNamesChanged(const std::vector<std::string>& names) {
  context_.existingNames = names;
}

void StubVolumeDetailPane::resetToCommitted() {
  draft_ = committed_;
  showDraft();
  publish();
  Q_EMIT pendingRemoteChanged(std::nullopt);
}

void StubVolumeDetailPane::showDraft() {
  title_->setText(QString::fromStdString(committed_.name()));
  path_->setText(QString::fromStdString(committed_.mountPath()));
  const QString name = QString::fromStdString(draft_.customName.value_or(std::string()));
  // Setting equal text would still move the cursor to the end, which would disturb typing in the
  // middle of the name.
  if (nameField_->text() != name) {
    const QSignalBlocker quiet(nameField_);
    nameField_->setText(name);
  }
  apply_->setEnabled(draft_ != committed_);
}

void StubVolumeDetailPane::publish() {
  const bool dirty = draft_ != committed_;
  // dirtyChanged is sent on a flip only, and before draftChanged, which is sent every time.
  if (dirty != dirty_) {
    dirty_ = dirty;
    Q_EMIT dirtyChanged(dirty_);
  }
  Q_EMIT draftChanged(draft_);
}

}  // namespace tolvane::app
