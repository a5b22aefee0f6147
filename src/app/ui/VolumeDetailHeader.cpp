/*
 * Shows a volume's name, status badge and mount path, plus a note when a save was only partial,
 * and lets the user rename the volume in place. A click on the name area asks the model to start a
 * rename; its observers call render(), which makes the field editable and switches on the catcher
 * for outside clicks. Return, a lost focus or an outside press all end in commitRename(), Escape
 * in cancelRename(), and both do nothing once the model is no longer editing. Runtime state comes
 * in separately through setRuntime(). A click on the path row opens the folder through the given
 * opener.
 */
#include "app/ui/VolumeDetailHeader.h"

#include "app/state/VolumeDetailHeaderModel.h"
#include "app/state/VolumeOptionsViewModel.h"

#include "app/ui/ClickOutsideCatcher.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/HoverButton.h"
#include "app/ui/MountStateDot.h"
#include "app/ui/Theme.h"
#include "app/ui/UrlOpener.h"
#include "app/ui/VolumeStatusBadge.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane::app {
namespace {

constexpr int kPencilPixels = 12;
constexpr int kFolderPixels = 12;
constexpr int kArrowPixels = 11;
constexpr int kPathPixels = 12;
constexpr int kWarningPixels = 13;
constexpr double kNameKerning = -0.15;
// The room a line edit keeps between its contents' edge and its text.
constexpr int kLineEditTextMargin = 2;

// Key_Enter is the one on the keypad. event() and keyPressEvent() share this test, so a key
// claimed from the shortcuts is also one that commits.
bool isCommitKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// Lets the mouse through to the widget behind, so a click on an icon reaches the area whose event
// filter handles it.
QLabel* makeIconLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

void setIcon(QLabel* label, const char* symbol, const QColor& colour, int pixels) {
  label->setPixmap(Theme::symbol(symbol, colour).pixmap(pixels, pixels));
}

// The position is relative to the widget that received the event, so this is valid only for a
// widget and its own event.
bool isInside(const QWidget* widget, const QMouseEvent* event) {
  return widget->rect().contains(event->position().toPoint());
}

}  // namespace

VolumeNameField::VolumeNameField(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setTextMargins(0, 0, 0, 0);
  setAutoFillBackground(false);
  QPalette transparent = palette();
  transparent.setColor(QPalette::Base, Qt::transparent);
  setPalette(transparent);
  setRenaming(false);
}

// Switches the field between a plain label and an editor. Without a focus policy, Tab passes it
// by. Taking the policy away does not remove a focus it already has, which is why commitRename()
// and cancelRename() clear it themselves.
void VolumeNameField::setRenaming(bool renaming) {
  renaming_ = renaming;
  setReadOnly(!renaming);
  setFocusPolicy(renaming ? Qt::StrongFocus : Qt::NoFocus);
  // Until a rename starts, clicks fall through to the name area, which starts one.
  setAttribute(Qt::WA_TransparentForMouseEvents, !renaming);
}

// Makes the field as wide as its text, so the asterisk and the pencil follow directly after the
// name. An empty field takes the placeholder's width; a text 100 px wide gives 108.
QSize VolumeNameField::sizeHint() const {
  const QString shown = text().isEmpty() ? placeholderText() : text();
  // The line edit's own side margins and room for the text cursor.
  const int width = fontMetrics().horizontalAdvance(shown) + 8;
  return {width, QLineEdit::sizeHint().height()};
}

// The small minimum lets the layout shrink a long name, which shownText() then shortens, instead
// of widening the whole header.
QSize VolumeNameField::minimumSizeHint() const { return {24, QLineEdit::minimumSizeHint().height()}; }

// Works out where QLineEdit puts its text, so a name drawn by paintEvent() does not jump when the
// field goes over to its own painting. An odd remainder rounds up: contents 30 px high and a text
// of 21 give an offset of (30 - 21 + 1) / 2 = 5.
QRect VolumeNameField::textRect() const {
  QStyleOptionFrame panel;
  initStyleOption(&panel);
  const QRect contents =
      style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
  const QFontMetrics metrics = fontMetrics();
  const int height = std::max(metrics.boundingRect(text()).height(), metrics.height());
  return {contents.x() + kLineEditTextMargin, contents.y() + (contents.height() - height + 1) / 2,
          contents.width() - 2 * kLineEditTextMargin, height};
}

QString VolumeNameField::shownText() const {
  // During a rename the text is returned whole, so paintEvent() leaves the drawing, with cursor
  // and selection, to the line edit. An empty name also comes back unchanged, and the line edit
  // then draws the placeholder.
  if (renaming_) return text();
  return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width(), Qt::TextSingleLine);
}

void VolumeNameField::paintEvent(QPaintEvent* event) {
  const QString shown = shownText();
  // A line edit too narrow for its text shows the text's end, cut mid-letter at its start: a name
  // that does not fit is drawn here instead, cut at its end, where the line edit draws its text.
  if (shown == text()) {
    QLineEdit::paintEvent(event);
    return;
  }
  QPainter painter(this);
  // Picks the palette's group by hand, because a plain QPainter knows nothing of a disabled widget
  // or an inactive window.
  const QPalette::ColorGroup group = !isEnabled()              ? QPalette::Disabled
                                     : window()->isActiveWindow() ? QPalette::Active
                                                                  : QPalette::Inactive;
  painter.setPen(palette().color(group, QPalette::Text));
  painter.setFont(font());
  painter.drawText(textRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
}

// Qt asks with ShortcutOverride before it triggers a shortcut. The keys are claimed only during a
// rename; at other times Return and Escape stay with the window.
bool VolumeNameField::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride && renaming_) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape || isCommitKey(key)) {
      // The key press then comes here instead of triggering the window's Discard or Apply.
      event->accept();
      return true;
    }
  }
  return QLineEdit::event(event);
}

void VolumeNameField::keyPressEvent(QKeyEvent* event) {
  if (renaming_ && event->key() == Qt::Key_Escape) {
    event->accept();
    Q_EMIT cancelRequested();
    return;
  }
  if (renaming_ && isCommitKey(event->key())) {
    event->accept();
    Q_EMIT commitRequested();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

// Other reasons, such as Tab or a click on another control, report the loss and so commit the
// name. clearFocus() also ends up here, after the model has closed the rename.
void VolumeNameField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A popup (the field's own context menu) takes the focus only for a moment, and another window
  // taking over leaves it in place: a click in another window commits nothing.
  if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) Q_EMIT focusLost();
}

// The opener is kept by reference and used on later clicks, so it must outlive the header.
VolumeDetailHeader::VolumeDetailHeader(std::shared_ptr<VolumeDetailHeaderModel> model, UrlOpener& opener,
                                       int nameTextSize, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      opener_(opener),
      nameTextSize_(nameTextSize),
      nameArea_(new QWidget(this)),
      nameField_(new VolumeNameField(nameArea_)),
      asterisk_(new QLabel(QStringLiteral("*"), nameArea_)),
      pencil_(makeIconLabel(nameArea_)),
      nameRow_(new QHBoxLayout),
      badge_(nullptr),
      dot_(new MountStateDot(this)),
      pathRow_(new QWidget(this)),
      folderIcon_(makeIconLabel(pathRow_)),
      path_(new ElidedLabel(Qt::ElideMiddle, pathRow_)),
      arrowIcon_(makeIconLabel(pathRow_)),
      partialSaveRow_(new QWidget(this)),
      partialSaveIcon_(makeIconLabel(partialSaveRow_)),
      partialSaveNote_(new QLabel(partialSaveRow_)),
      catcher_(nullptr) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  asterisk_->setTextFormat(Qt::PlainText);
  asterisk_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* nameLine = new QHBoxLayout(nameArea_);
  nameLine->setContentsMargins(0, 0, 0, 0);
  nameLine->setSpacing(0);
  nameLine->addWidget(nameField_);
  nameLine->addWidget(asterisk_, 0, Qt::AlignBaseline);
  nameLine->addSpacing(5);
  nameLine->addWidget(pencil_, 0, Qt::AlignVCenter);
  setHandCursor(nameArea_, true);
  nameArea_->installEventFilter(this);

  nameRow_->setSpacing(6);
  nameRow_->addWidget(nameArea_, 0);
  nameRow_->addStretch(1);
  nameRow_->addSpacing(4);
  // The dot is the badge until setStatusBadge() puts another widget in its place.
  badge_ = dot_;
  nameRow_->addWidget(badge_, 0, Qt::AlignVCenter);
  column->addLayout(nameRow_);

  auto* pathLine = new QHBoxLayout(pathRow_);
  pathLine->setContentsMargins(0, 0, 0, 0);
  pathLine->setSpacing(4);
  path_->setAttribute(Qt::WA_TransparentForMouseEvents);
  path_->setFullTextToolTip(true);
  pathLine->addWidget(folderIcon_);
  pathLine->addWidget(path_);
  pathLine->addWidget(arrowIcon_);
  setHandCursor(pathRow_, true);
  // Asks Qt for hover events on a plain widget, which eventFilter() uses to recolour the row.
  pathRow_->setAttribute(Qt::WA_Hover);
  pathRow_->installEventFilter(this);
  // As wide as the path (shortened when the header is narrower), so the arrow follows it.
  column->addWidget(pathRow_, 0, Qt::AlignLeft);

  // The whole sentence, wrapped: it names files and paths, never markup.
  partialSaveRow_->setObjectName(QStringLiteral("volume-detail-partial-save"));
  auto* partialLine = new QHBoxLayout(partialSaveRow_);
  partialLine->setContentsMargins(0, 2, 0, 0);
  partialLine->setSpacing(6);
  partialSaveNote_->setObjectName(QStringLiteral("volume-detail-partial-save-note"));
  partialSaveNote_->setTextFormat(Qt::PlainText);
  partialSaveNote_->setWordWrap(true);
  partialSaveNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  partialLine->addWidget(partialSaveIcon_, 0, Qt::AlignTop);
  partialLine->addWidget(partialSaveNote_, 1);
  partialSaveRow_->hide();
  column->addWidget(partialSaveRow_);

  // textEdited comes only from the user's typing, not from setText(), so a text written by
  // render() is not sent back to the model as an edit.
  connect(nameField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_->setEditedName(text.toStdString()); });
  // textChanged also covers texts set by the program, so the field's width follows the name in
  // both cases.
  connect(nameField_, &QLineEdit::textChanged, nameField_, [this] { nameField_->updateGeometry(); });
  connect(nameField_, &VolumeNameField::commitRequested, this, &VolumeDetailHeader::commitRename);
  connect(nameField_, &VolumeNameField::cancelRequested, this, &VolumeDetailHeader::cancelRename);
  connect(nameField_, &VolumeNameField::focusLost, this, &VolumeDetailHeader::commitRename);
  // A press anywhere else in the window commits first; the pressed control then acts on the name.
  catcher_ = new ClickOutsideCatcher(nameField_, [this] {
    commitRename();
    // The same press may land on the name area beside the field (the asterisk): it ends this rename
    // and starts none (the press is dispatched within this turn).
    pressEndedRename_ = true;
    QTimer::singleShot(0, this, [this] { pressEndedRename_ = false; });
  });

  const auto rerender = [this](const auto&) { render(); };
  connections_.push_back(model_->isEditing.observe(rerender));
  connections_.push_back(model_->editor().draft.observe(rerender));
  connections_.push_back(model_->editor().committedVolume.observe(rerender));
  applyFonts();
  render();
}

VolumeDetailHeader::~VolumeDetailHeader() = default;

void VolumeDetailHeader::setRuntime(const VolumeRuntime& runtime) {
  // The dot is kept up to date even when another badge has replaced it. The cast below gives null
  // for the dot or another kind of widget, which is then left alone.
  dot_->setMountState(runtime.mountState);
  if (auto* status = qobject_cast<VolumeStatusBadge*>(badge_)) {
    status->setState(runtime.mountState, runtime.syncProgressBytes);
  }
  const std::optional<std::string> note = VolumeDetailHeaderModel::partialSaveNote(runtime);
  const QString text = note ? QString::fromStdString(*note) : QString();
  // An update with an unchanged note leaves the label alone, along with any text the user has
  // selected in it.
  if (partialSaveNote_->text() != text) partialSaveNote_->setText(text);
  partialSaveRow_->setVisible(note.has_value());
}

// Null or the badge already in place changes nothing. The old badge is hidden, not deleted, and
// the new one becomes a child of the header. It gets its state only with the next setRuntime(), so
// call that afterwards.
void VolumeDetailHeader::setStatusBadge(QWidget* badge) {
  if (badge == nullptr || badge == badge_) return;
  nameRow_->replaceWidget(badge_, badge);
  badge_->hide();
  badge->setParent(this);
  badge->show();
  badge_ = badge;
}

void VolumeDetailHeader::beginRename() {
  if (!model_->beginEditing()) return;
  // The field becomes focusable with the render above; the focus follows on the next turn.
  QTimer::singleShot(0, nameField_, [this] {
    // The rename may have ended before this turn came, and focusing a field that is read-only
    // again would be wrong.
    if (!model_->isEditing.get()) return;
    nameField_->setFocus(Qt::MouseFocusReason);
    // Puts the cursor after the last letter without selecting the name.
    nameField_->end(false);
  });
}

// Safe to reach twice for one rename. Return calls commit(), the model stops editing, clearFocus()
// reports a lost focus, and that second call stops at the check below.
void VolumeDetailHeader::commitRename() {
  if (!model_->isEditing.get()) return;
  // The model ends the rename before the focus goes, so the focus change commits nothing again.
  model_->commit();
  nameField_->clearFocus();
}

void VolumeDetailHeader::cancelRename() {
  if (!model_->isEditing.get()) return;
  // Must come before clearFocus(): while the model was still editing, the lost focus would commit
  // the very name the user wanted to drop.
  model_->cancel();
  nameField_->clearFocus();
}

void VolumeDetailHeader::render() {
  const bool editing = model_->isEditing.get();
  nameField_->setRenaming(editing);
  catcher_->setActive(editing);
  const QString shown = QString::fromStdString(model_->nameFieldText());
  // Setting a text moves the cursor to the end. With the comparison, a letter typed in the middle
  // of a name leaves the cursor where it is, as the field already holds that text.
  if (nameField_->text() != shown) nameField_->setText(shown);
  nameField_->setPlaceholderText(QString::fromStdString(model_->folderName()));
  nameField_->updateGeometry();
  asterisk_->setVisible(model_->isNameEdited());
  pencil_->setVisible(!editing);
  // The whole name, however much of it the row has room for (plain text, never markup).
  nameArea_->setToolTip(editing || shown.isEmpty() ? QString() : Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal));
  setHandCursor(nameArea_, !editing);
  path_->setText(QString::fromStdString(model_->mountPath()));
  renderPathColours();
}

void VolumeDetailHeader::renderPathColours() {
  const QPalette& base = palette();
  const QColor accent = Theme::accent(base);
  const QColor secondary = Theme::secondary(base);
  setIcon(folderIcon_, "folder.fill", pathHovered_ ? accent : Theme::system(SystemColor::blue, base), kFolderPixels);
  setTextColour(path_, pathHovered_ ? accent : secondary, QPalette::Text);
  setIcon(arrowIcon_, "arrow.up.right.square", pathHovered_ ? accent : secondary, kArrowPixels);
  path_->update();
}

// Sets fonts, text colours and icons together, since the icons have their colour drawn in. It
// changes only the children, so their change events do not come back to this widget's
// changeEvent() and start it again.
void VolumeDetailHeader::applyFonts() {
  QFont name = Theme::font(TextStyle::body);
  name.setPixelSize(nameTextSize_);
  name.setBold(true);
  // The kerning is in pixels per letter: a name of 20 letters becomes about 3 px narrower.
  name.setLetterSpacing(QFont::AbsoluteSpacing, kNameKerning);
  nameField_->setFont(name);
  setTextColour(nameField_, Theme::primary(palette()), QPalette::Text);
  QFont star = name;
  star.setItalic(true);
  asterisk_->setFont(star);
  setTextColour(asterisk_, Theme::secondary(palette()), QPalette::Text);
  setIcon(pencil_, "square.and.pencil", Theme::secondary(palette()), kPencilPixels);
  QFont mono = Theme::monospaceFont(TextStyle::body);
  mono.setPixelSize(kPathPixels);
  path_->setFont(mono);
  partialSaveNote_->setFont(Theme::font(TextStyle::callout));
  setTextColour(partialSaveNote_, Theme::secondary(palette()), QPalette::WindowText);
  setIcon(partialSaveIcon_, "exclamationmark.triangle.fill", Theme::system(SystemColor::orange, palette()),
          kWarningPixels);
  renderPathColours();
}

// A click on either area is a left press followed by a left release inside the same area. Name
// area events are only watched and go on as usual, while presses and releases on the path row are
// consumed here.
bool VolumeDetailHeader::eventFilter(QObject* watched, QEvent* event) {
  if (watched == nameArea_) {
    if (event->type() == QEvent::MouseButtonPress) {
      // Say the asterisk is pressed during a rename: the catcher commits and sets
      // pressEndedRename_, then the same press arrives here and is not counted, so its release
      // starts no new rename.
      namePressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !pressEndedRename_;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      const auto* release = static_cast<QMouseEvent*>(event);
      const bool clicked = namePressed_ && release->button() == Qt::LeftButton && isInside(nameArea_, release);
      namePressed_ = false;
      if (clicked) beginRename();
    }
    return false;
  }
  if (watched == pathRow_) {
    switch (event->type()) {
      case QEvent::Enter:
      case QEvent::HoverEnter:
        // Enter and HoverEnter can both arrive for one movement; the flag lets only the first
        // redraw the icons.
        if (!pathHovered_) {
          pathHovered_ = true;
          renderPathColours();
        }
        break;
      case QEvent::Leave:
      case QEvent::HoverLeave:
        if (pathHovered_) {
          pathHovered_ = false;
          renderPathColours();
        }
        break;
      case QEvent::MouseButtonPress:
        pathPressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        return true;
      case QEvent::MouseButtonRelease: {
        const auto* release = static_cast<QMouseEvent*>(event);
        const bool clicked = pathPressed_ && release->button() == Qt::LeftButton && isInside(pathRow_, release);
        // Cleared on every release, so a press that ended outside the row cannot pair up with a
        // later release.
        pathPressed_ = false;
        // A folder that nothing opens is said by the model (in the window's alerts).
        if (clicked) (void)model_->openFolder(addressOpener(opener_));
        return true;
      }
      default: break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Icons and derived fonts do not follow a new palette or font by themselves, so both changes
// rebuild them.
void VolumeDetailHeader::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) applyFonts();
  QWidget::changeEvent(event);
}

}  // namespace tolvane::app
