/*
 * Lets the user enter a folder, a name and a size for a new volume, and keeps the form in step
 * with its model. Typing, the chosen folder and the Create button go to the model, and a change
 * notice from the model runs render(), which writes the model's values back into the widgets. Each
 * render ends in fitHeight(), since captions that wrap, appear or vanish change the height the
 * sheet needs. The folder picker answers through a callback, possibly after the sheet is gone.
 */
#include "app/ui/NewVolumeSheet.h"

#include "app/state/NewVolumeSheetModel.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/FolderPicker.h"
#include "app/ui/SizeEditor.h"
#include "app/ui/Spinner.h"
#include "app/ui/Theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

namespace tolvane::app {

namespace {

// Used both to fix the sheet's width and to measure its height, so the two cannot drift apart.
constexpr int kSheetWidth = 440;
constexpr int kRowLabelWidth = 100;

QLabel* makeRowLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFixedWidth(kRowLabelWidth);
  // Aligned to the top, so the label stands beside the first line of a cell that holds several.
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  label->setFont(Theme::font(TextStyle::body));
  return label;
}

QLabel* makeCaption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  // Wrapping makes the caption's height depend on its width, which is why fitHeight() measures at
  // a given width.
  label->setWordWrap(true);
  label->setFont(Theme::font(TextStyle::caption));
  return label;
}

}  // namespace

// model_ is declared before the widgets and so is set first; the size editor's initializer relies
// on that, as the parameter has been moved from by then. The editor gets a pointer to the part
// inside the model that shares ownership of the whole model, so the part cannot outlive its owner.
NewVolumeSheet::NewVolumeSheet(std::shared_ptr<NewVolumeSheetModel> model, FolderPicker& picker, QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)),
      picker_(picker),
      path_(new ElidedLabel(Qt::ElideMiddle, this)),
      choose_(new QPushButton(tr("Choose…"), this)),
      measuring_(new Spinner(12, this)),
      pathCaption_(makeCaption(tr("Existing folder files will be loaded into the Tolvane."), this)),
      pathError_(makeCaption(QString(), this)),
      name_(new QLineEdit(this)),
      nameCaption_(makeCaption(tr("Optional display name for convenience."), this)),
      sizeEditor_(new SizeEditor(std::shared_ptr<SizeEditorModel>(model_, &model_->sizeEditor()), this)),
      cancel_(new QPushButton(tr("Cancel"), this)),
      create_(new QPushButton(tr("Create Tolvane"), this)) {
  setObjectName(QStringLiteral("new-disk-sheet"));
  setWindowTitle(tr("New Tolvane"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(kSheetWidth);

  path_->setObjectName(QStringLiteral("new-disk-path-label"));
  path_->setFullTextToolTip(true);
  choose_->setObjectName(QStringLiteral("new-disk-choose-button"));
  choose_->setFont(Theme::font(TextStyle::callout));
  measuring_->setObjectName(QStringLiteral("new-disk-measuring"));
  measuring_->setToolTip(tr("Measuring the folder's content…"));
  pathError_->setObjectName(QStringLiteral("new-disk-path-error"));
  name_->setObjectName(QStringLiteral("new-disk-name-field"));
  name_->setFixedWidth(200);
  name_->setAccessibleName(tr("Custom name"));
  cancel_->setObjectName(QStringLiteral("new-disk-cancel-button"));
  create_->setObjectName(QStringLiteral("new-disk-create-button"));
  // Return belongs to Create alone: a focused button must not take it over.
  for (QPushButton* button : {choose_, cancel_}) button->setAutoDefault(false);
  create_->setAutoDefault(false);
  create_->setDefault(true);

  auto* title = new QLabel(tr("New Tolvane"), this);
  title->setObjectName(QStringLiteral("new-disk-title"));
  title->setTextFormat(Qt::PlainText);
  QFont titleFont = Theme::font(TextStyle::headline);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignCenter);

  auto* pathRow = new QHBoxLayout;
  pathRow->setSpacing(8);
  pathRow->addWidget(path_, 1);
  pathRow->addWidget(measuring_);
  pathRow->addWidget(choose_);
  auto* mountAt = new QVBoxLayout;
  mountAt->setSpacing(4);
  mountAt->addLayout(pathRow);
  mountAt->addWidget(pathCaption_);
  mountAt->addWidget(pathError_);

  auto* nameColumn = new QVBoxLayout;
  nameColumn->setSpacing(2);
  nameColumn->addWidget(name_);
  nameColumn->addWidget(nameCaption_);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(18);
  grid->addWidget(makeRowLabel(tr("Mount at"), this), 0, 0, Qt::AlignRight | Qt::AlignTop);
  grid->addLayout(mountAt, 0, 1);
  grid->addWidget(makeRowLabel(tr("Custom name"), this), 1, 0, Qt::AlignRight | Qt::AlignTop);
  grid->addLayout(nameColumn, 1, 1);
  grid->addWidget(makeRowLabel(tr("Size"), this), 2, 0, Qt::AlignRight | Qt::AlignTop);
  grid->addWidget(sizeEditor_, 2, 1);
  // The second column gets what is left of the width: 440 less margins of 48, the label's 100 and
  // the gap of 12 makes 280 px.
  grid->setColumnStretch(1, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(create_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(0);
  column->addWidget(title);
  column->addSpacing(28);
  column->addLayout(grid);
  column->addSpacing(20);
  column->addLayout(buttons);

  connect(choose_, &QPushButton::clicked, this, &NewVolumeSheet::chooseFolder);
  // textEdited fires only for the user's own edits, not for setText(), so a name written by
  // render() is not sent back to the model.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->nameEdited(text.toStdString()); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(create_, &QPushButton::clicked, this, [this] { model_->create(); });
  // The connection is kept in the member declared last, so it is destroyed before model_ and the
  // other members.
  changes_ = model_->observeChanges([this] { render(); });
  // The labels were built with empty or fixed texts; this first run brings in the model's values
  // and sets the height.
  render();
}

NewVolumeSheet::~NewVolumeSheet() = default;

void NewVolumeSheet::chooseFolder() {
  const QPointer<NewVolumeSheet> self(this);
  picker_.pick(this, FolderPicker::Request{}, [self](std::optional<QString> folder) {
    if (self.isNull()) return;  // the sheet was closed while the picker was open
    // An answer without a folder is passed on too, as an empty optional, and the model decides
    // what it means.
    self->model_->applyChosenFolder(folder ? std::optional<std::string>(folder->toStdString()) : std::nullopt);
  });
}

bool NewVolumeSheet::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  // A caption of the size editor changed its line count after this sheet rendered.
  if (event->type() == QEvent::LayoutRequest) fitHeight();
  return handled;
}

void NewVolumeSheet::changeEvent(QEvent* event) {
  // The text colours were taken from the old palette and have to be set again.
  if (event->type() == QEvent::PaletteChange) render();
  QDialog::changeEvent(event);
}

void NewVolumeSheet::render() {
  const NewVolumeSheetModel& model = *model_;
  // An empty path means that no folder is chosen; a muted hint then stands in its place.
  const bool chosen = !model.mountPath().empty();
  path_->setText(chosen ? QString::fromStdString(model.mountPath()) : tr("No folder chosen"));
  setTextColour(path_, chosen ? Theme::primary(palette()) : Theme::secondary(palette()));
  setTextColour(pathCaption_, Theme::secondary(palette()));
  setTextColour(nameCaption_, Theme::secondary(palette()));
  // The error caption takes no room while hidden. Its text is emptied as well when the model has
  // no error.
  pathError_->setVisible(model.mountPathError().has_value());
  pathError_->setText(QString::fromStdString(model.mountPathError().value_or("")));
  setTextColour(pathError_, Theme::system(SystemColor::red, palette()));
  measuring_->setVisible(model.isMeasuring());

  const QString name = QString::fromStdString(model.name());
  // Compared first because setText() moves the cursor to the end: typing in the middle of "abcd"
  // would otherwise throw the cursor behind the "d" after each key.
  if (name_->text() != name) {
    name_->setText(name);
    // A name put here (a prefill) shows its start, as a name does everywhere else; a field shows the
    // end of a text set into it.
    if (!name_->hasFocus()) name_->setCursorPosition(0);
  }
  const QString placeholder = QString::fromStdString(model.namePlaceholder());
  name_->setPlaceholderText(placeholder);
  // The tooltip holds the full text of what the field shows: the name or, while that is empty, the
  // placeholder.
  const QString whole = name.isEmpty() ? placeholder : name;
  // Qt shows a tooltip that looks like markup as rich text. The conversion escapes it, so a name
  // such as "<b>x</b>" appears as typed, and long names can wrap.
  name_->setToolTip(whole.isEmpty() ? QString() : Qt::convertFromPlainText(whole, Qt::WhiteSpaceNormal));
  create_->setEnabled(model.canCreate());
  // Has to come last, as the texts and visibilities set above decide the height.
  fitHeight();
}

void NewVolumeSheet::fitHeight() {
  // The height follows the content at the sheet's own width (adjustSize would measure the wrapped
  // captions at their preferred, wider width and cut them off), so a caption that comes or goes
  // grows or shrinks the sheet.
  QLayout* column = layout();
  // Makes the layout take in the changed captions now, so the measurement below does not use the
  // old ones.
  column->activate();
  // The plain size hint serves only when nothing in the layout has a height that depends on its
  // width.
  const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(kSheetWidth) : sizeHint().height();
  resize(kSheetWidth, height);
}

}  // namespace tolvane::app
