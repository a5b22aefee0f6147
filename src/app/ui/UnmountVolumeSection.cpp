/*
 * Shows one volume in the unmount sheet: its icon and name on the left, and on the right either
 * rows for the processes holding it or a single status line. Each new presentation goes through
 * apply(), which compares it with the previous one and either rebuilds the right side, updates its
 * status widgets in place or leaves it alone. Clicks in a holder row go out through the callbacks
 * with that row's id. The pointers to the status widgets are valid only for the current right
 * side, and null ones tell the update step what was not built.
 */
#include "app/ui/UnmountVolumeSection.h"

#include "app/ui/ElidedLabel.h"
#include "app/ui/Spinner.h"
#include "app/ui/Theme.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvane::app {
namespace {

constexpr int kLeftColumnWidth = 120;
constexpr int kVolumeIconWidth = 34;
constexpr int kRowHeight = 40;
constexpr int kNameCellWidth = 132;
constexpr int kActionCellWidth = 150;
constexpr int kHolderIconSize = 20;
constexpr int kCheckmarkWidth = 20;
constexpr int kBarHeight = 6;
constexpr int kFailureLines = 2;
constexpr double kTint = 0.05;

QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Names and messages come from outside the program, so markup in them must not be interpreted.
  label->setTextFormat(Qt::PlainText);
  label->setFont(Theme::font(style));
  return label;
}

QLabel* symbolLabel(std::string_view name, const QColor& colour, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(Theme::symbol(name, colour).pixmap(size, size));
  // The box has the same size whatever the pixmap holds, so an unknown symbol leaves a gap instead
  // of shifting its neighbours.
  label->setFixedSize(size, size);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// A small button for a holder row (the small control size).
QPushButton* smallButton(const QString& text, const char* objectName, bool destructive, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setFont(Theme::font(TextStyle::callout));
  // In a dialog, a push button is otherwise auto-default and could be pressed by the Enter key.
  button->setAutoDefault(false);
  // The button can be reached with Tab, but a click does not move the focus to it.
  button->setFocusPolicy(Qt::TabFocus);
  if (destructive) setTextColour(button, Theme::system(SystemColor::red, parent->palette()), QPalette::ButtonText);
  return button;
}

// A holder row: three cells on one background, the second, fourth, … row tinted.
class HolderRow final : public QWidget {
 public:
  HolderRow(bool tinted, QWidget* parent) : QWidget(parent), tinted_(tinted) { setFixedHeight(kRowHeight); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!tinted_) return;
    QPainter painter(this);
    painter.fillRect(rect(), Theme::primary(palette(), kTint));
  }

 private:
  bool tinted_;
};

// Tells whether the existing widgets can show the new line. Only whether a fraction exists counts,
// not its value: 0.2 to 0.6 is an update in place, 0.6 to none is a rebuild. The texts, the bar's
// object name and the checkmark are left out because updateStatusLine() sets them each time.
bool sameShape(const UnmountStatusLine& a, const UnmountStatusLine& b) {
  return a.kind == b.kind && a.fraction.has_value() == b.fraction.has_value() && a.objectName == b.objectName;
}

void setFraction(QProgressBar* bar, const std::optional<double>& fraction) {
  if (!fraction) {
    // An empty range makes Qt show the bar as busy, without a position.
    bar->setRange(0, 0);
    return;
  }
  bar->setRange(0, 1000);
  // NaN and infinity count as no progress, since clamping does not remove a NaN. Other values are
  // held to the range: 0.4567 becomes 457 of 1000 and 1.3 becomes 1000.
  const double clamped = std::isfinite(*fraction) ? std::clamp(*fraction, 0.0, 1.0) : 0.0;
  bar->setValue(static_cast<int>(std::lround(clamped * 1000)));
}

}  // namespace

// Plain text on at most a few lines, the last one cut with "…" when the text needs more.
class ClampedText final : public QWidget {
 public:
  ClampedText(QString text, int maxLines, QWidget* parent) : QWidget(parent), text_(std::move(text)), maxLines_(maxLines) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Painted text is invisible to assistive tools, so the full, uncut text is given as the
    // accessible name.
    setAccessibleName(text_);
  }

  void setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text_);
    // Another text may need another number of lines, so the layout has to ask for the height
    // again.
    updateGeometry();
    update();
  }
  [[nodiscard]] const QString& text() const { return text_; }

  // The lines drawn at `width`, the last one elided when something is left over.
  [[nodiscard]] QStringList lines(int width) const {
    QStringList result;
    if (width <= 0) return result;
    QTextLayout layout(text_, font());
    layout.beginLayout();
    for (int i = 0; i < maxLines_; ++i) {
      // An invalid line means that the text is used up before the limit is reached.
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      // The width decides where the line breaks, so its start and length can be read only after
      // this.
      line.setLineWidth(width);
      const QString part = text_.mid(line.textStart(), line.textLength());
      // On the last permitted line with text left over, everything from its start is elided, not
      // just the part that fits. With two lines and 50 characters, a second line covering 20 to 38
      // ends at 39, so characters 20 to 49 are joined into one line and cut. simplified() turns
      // line breaks into spaces, as the result is drawn as a single line.
      if (i == maxLines_ - 1 && line.textStart() + line.textLength() < text_.size()) {
        result << fontMetrics().elidedText(text_.mid(line.textStart()).simplified(), Qt::ElideRight, width);
      } else {
        // Drops the space at which the line was wrapped.
        result << part.trimmed();
      }
    }
    layout.endLayout();
    return result;
  }

  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override {
    // A width of zero or less yields no lines; the height of one line is still reserved.
    return static_cast<int>(std::max<qsizetype>(1, lines(width).size())) * fontMetrics().lineSpacing();
  }
  [[nodiscard]] QSize sizeHint() const override {
    // Asks for the whole text on one line, with a pixel to spare. When the layout gives less,
    // heightForWidth() accounts for the wrapping.
    return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().lineSpacing()};
  }
  [[nodiscard]] QSize minimumSizeHint() const override { return {40, fontMetrics().lineSpacing()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // The same wrapping as in heightForWidth(), so the drawn lines match the height that was asked
    // for.
    const QStringList shown = lines(width());
    // Centred in the height the layout gave, beside the centred symbol.
    int y = std::max(0, (height() - static_cast<int>(shown.size()) * fontMetrics().lineSpacing()) / 2);
    for (const QString& line : shown) {
      painter.drawText(QRect(0, y, width(), fontMetrics().lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       line);
      y += fontMetrics().lineSpacing();
    }
  }

 private:
  QString text_;
  int maxLines_;
};

UnmountProcessIcon::UnmountProcessIcon(const std::optional<std::string>& icon, double scale, QWidget* parent)
    : QWidget(parent) {
  if (icon) {
    const QString name = qs(*icon);
    // An absolute path is loaded as an image file; anything else is looked up as a name in the
    // icon theme.
    icon_ = QFileInfo(name).isAbsolute() ? QIcon(name) : QIcon::fromTheme(name);
    ownIcon_ = !icon_.isNull() && !icon_.availableSizes().isEmpty();
    // An icon may list no sizes and still be able to draw, so a trial pixmap decides before the
    // fallback is used.
    if (!ownIcon_ && !icon_.isNull()) ownIcon_ = !icon_.pixmap(kHolderIconSize, kHolderIconSize).isNull();
  }
  if (ownIcon_) {
    // Only a process's own icon is scaled; the fallback symbol keeps the scale_ set in the class.
    scale_ = scale;
  } else {
    // An icon the theme does not know draws as the terminal, unscaled.
    icon_ = Theme::symbol("terminal", Theme::secondary(palette()));
  }
  setFixedSize(sizeHint());
}

// Does not depend on scale_, so scaled and unscaled icons take the same room and the names beside
// them line up.
QSize UnmountProcessIcon::sizeHint() const {
  // Room for the larger drawing, so it is not clipped.
  const int side = static_cast<int>(std::ceil(kHolderIconSize * UnmountSheetPresentation::kAppIconScale));
  return {side, side};
}

void UnmountProcessIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double side = kHolderIconSize * scale_;
  const QRectF target((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  // Asks for device pixels: a 20-pixel side on a screen with ratio 2 needs a pixmap of 40, or the
  // icon would look blurred.
  const int pixels = static_cast<int>(std::ceil(side * devicePixelRatioF()));
  // The empty source rectangle stands for the whole pixmap.
  painter.drawPixmap(target, icon_.pixmap(pixels, pixels), QRectF());
}

// A null result is kept as well; the constructor then draws a symbol instead.
const QImage& UnmountVolumeSection::volumeImage() {
  // Read once per process; a missing resource is not looked up again.
  static const QImage image = [] {
    const QIcon icon = Theme::volumeIcon();
    return icon.isNull() ? QImage() : QImage(QStringLiteral(":/tolvane/volume-icon.png"));
  }();
  return image;
}

// Builds the parts that stay for the section's lifetime. The right column starts empty and is
// first filled by apply().
UnmountVolumeSection::UnmountVolumeSection(HolderCallback onQuit, HolderCallback onForceQuit, HolderCallback onIgnore,
                                           QWidget* parent)
    : QWidget(parent),
      onQuit_(std::move(onQuit)),
      onForceQuit_(std::move(onForceQuit)),
      onIgnore_(std::move(onIgnore)),
      row_(new QHBoxLayout(this)),
      leftColumn_(new QVBoxLayout),
      name_(new ElidedLabel(Qt::ElideMiddle, this)),
      rightColumn_(new QVBoxLayout) {
  setObjectName(QStringLiteral("unmount-volume-section"));
  row_->setContentsMargins(0, 14, 0, 14);
  row_->setSpacing(0);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("unmount-volume-icon"));
  const QImage& image = volumeImage();
  const QPixmap pixmap = image.isNull()
                             ? Theme::symbol("internaldrive", Theme::primary(palette())).pixmap(kVolumeIconWidth, kVolumeIconWidth)
                             : QPixmap::fromImage(image.scaledToWidth(kVolumeIconWidth * 2, Qt::SmoothTransformation));
  QPixmap shown = pixmap;
  // The image is scaled to 68 pixels, twice the icon's width. A ratio of 68 / 34 = 2 makes it take
  // 34 logical pixels while keeping the detail for dense screens.
  shown.setDevicePixelRatio(static_cast<double>(pixmap.width()) / kVolumeIconWidth);
  icon->setPixmap(shown);
  icon->setAlignment(Qt::AlignCenter);
  name_->setObjectName(QStringLiteral("unmount-volume-name"));
  name_->setFont(Theme::font(TextStyle::callout));
  name_->setAlignment(Qt::AlignCenter);
  name_->setFullTextToolTip(true);

  auto* left = new QWidget(this);
  left->setFixedWidth(kLeftColumnWidth);
  left->setLayout(leftColumn_);
  leftColumn_->setContentsMargins(0, 0, 0, 0);
  leftColumn_->setSpacing(4);
  leftColumn_->addWidget(icon, 0, Qt::AlignHCenter);
  leftColumn_->addWidget(name_);

  auto* right = new QWidget(this);
  right->setLayout(rightColumn_);
  right->setMinimumHeight(kRowHeight);
  rightColumn_->setContentsMargins(0, 0, 0, 0);
  rightColumn_->setSpacing(0);

  row_->addWidget(left);
  row_->addWidget(right, 1);
}

UnmountVolumeSection::~UnmountVolumeSection() = default;

void UnmountVolumeSection::apply(const UnmountSectionPresentation& presentation) {
  // Copied before the member is overwritten, as the comparison below needs both states.
  const UnmountSectionPresentation previous = presentation_;
  presentation_ = presentation;
  name_->setText(qs(presentation.volumeName));

  const Qt::Alignment vertical = presentation.gridMode ? Qt::AlignTop : Qt::AlignVCenter;
  for (int i = 0; i < row_->count(); ++i) row_->setAlignment(row_->itemAt(i)->widget(), vertical);
  leftColumn_->setContentsMargins(0, presentation.gridMode ? 10 : 0, 0, 0);

  // False on the first call, when nothing has been built. Equal holder lists keep their rows, so a
  // button is not replaced under the pointer by a refresh that changed nothing. Two presentations
  // with neither holders nor a status line do not count as equal and rebuild an empty right side.
  const bool sameRight =
      applied_ && previous.listsHolders == presentation.listsHolders &&
      (presentation.listsHolders ? previous.holders == presentation.holders
                                 : previous.statusLine && presentation.statusLine &&
                                       sameShape(*previous.statusLine, *presentation.statusLine));
  applied_ = true;
  if (!sameRight) {
    rebuildRight();
  } else if (!presentation.listsHolders) {
    // Unchanged holder rows need no work, so only the status line has an update in place.
    updateStatusLine();
  }
}

void UnmountVolumeSection::rebuildRight() {
  if (right_ != nullptr) {
    // Deleted later, as the button that led here may still be in its click handler; until then
    // none of its buttons reaches the callbacks.
    for (QAbstractButton* button : right_->findChildren<QAbstractButton*>()) button->disconnect(this);
    right_->setEnabled(false);
    // A hidden widget takes no room in the layout, so the old content does not stand beside the
    // new one until it is deleted.
    right_->hide();
    right_->deleteLater();
  }
  // These pointed into the old right side. Cleared, they show updateStatusLine() which widgets the
  // new one has.
  bar_ = nullptr;
  barLabel_ = nullptr;
  checkmark_ = nullptr;
  message_ = nullptr;
  text_ = nullptr;
  right_ = new QWidget(this);
  auto* column = new QVBoxLayout(right_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (presentation_.listsHolders) {
    for (const auto& holder : presentation_.holders) column->addWidget(buildHolder(holder));
  } else if (presentation_.statusLine) {
    column->addWidget(buildStatusLine(*presentation_.statusLine));
  }
  // Keeps a row's height even when there is nothing to show.
  right_->setMinimumHeight(kRowHeight);
  rightColumn_->addWidget(right_);
  // buildStatusLine() leaves its labels empty; this call fills in the values, through the same
  // code as later updates.
  updateStatusLine();
}

// Builds one row from three cells. The name and action cells have fixed widths and the detail cell
// takes the rest, so the columns line up from row to row without a shared grid.
QWidget* UnmountVolumeSection::buildHolder(const UnmountHolderPresentation& holder) {
  auto* row = new HolderRow(holder.tinted, right_);
  row->setObjectName(QStringLiteral("unmount-holder-row"));
  auto* cells = new QHBoxLayout(row);
  cells->setContentsMargins(0, 0, 0, 0);
  cells->setSpacing(0);

  auto* nameCell = new QWidget(row);
  nameCell->setFixedSize(kNameCellWidth, kRowHeight);
  auto* nameLayout = new QHBoxLayout(nameCell);
  nameLayout->setContentsMargins(12, 0, 0, 0);
  nameLayout->setSpacing(8);
  auto* icon = new UnmountProcessIcon(holder.icon, holder.iconScale, nameCell);
  icon->setObjectName(QStringLiteral("unmount-holder-icon"));
  auto* name = new ElidedLabel(qs(holder.displayName), Qt::ElideMiddle, nameCell);
  name->setObjectName(QStringLiteral("unmount-holder-name"));
  QFont nameFont = Theme::monospaceFont(TextStyle::callout);
  nameFont.setWeight(QFont::DemiBold);
  name->setFont(nameFont);
  // The colour is set for two roles because the label may draw its text with either.
  setTextColour(name, Theme::secondary(palette()), QPalette::ButtonText);
  nameLayout->addWidget(icon);
  nameLayout->addWidget(name, 1);

  auto* detailCell = new QWidget(row);
  detailCell->setObjectName(QStringLiteral("unmount-holder-detail"));
  detailCell->setMinimumHeight(kRowHeight);
  auto* detailLayout = new QHBoxLayout(detailCell);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  detailLayout->setSpacing(4);
  const QColor secondary = Theme::secondary(palette());
  // With any other detail the cell stays empty but still fills the middle of the row.
  if (holder.detail == UnmountHolderPresentation::Detail::openedFiles) {
    auto* label = plainLabel(tr("Opened files"), TextStyle::callout, detailCell);
    setTextColour(label, secondary, QPalette::ButtonText);
    auto* info = symbolLabel("info.circle", Theme::tertiary(palette()), Theme::pixelSize(TextStyle::caption) + 2, detailCell);
    // Paths are plain text: a name that looks like markup shows as typed.
    const QString tip = Qt::convertFromPlainText(qs(holder.openFilesToolTip), Qt::WhiteSpaceNormal);
    // The tip is set on the cell as well, so it also shows over the free space beside the label.
    for (QWidget* widget : {static_cast<QWidget*>(label), static_cast<QWidget*>(info), detailCell}) widget->setToolTip(tip);
    detailLayout->addWidget(label);
    detailLayout->addWidget(info);
  } else if (holder.detail == UnmountHolderPresentation::Detail::workingDirectory) {
    auto* label = plainLabel(tr("Working in directory"), TextStyle::callout, detailCell);
    setTextColour(label, secondary, QPalette::ButtonText);
    detailLayout->addWidget(label);
  }
  detailLayout->addStretch(1);

  auto* actionCell = new QWidget(row);
  actionCell->setFixedSize(kActionCellWidth, kRowHeight);
  auto* actions = new QHBoxLayout(actionCell);
  actions->setContentsMargins(0, 0, 12, 0);
  actions->setSpacing(6);
  actions->addStretch(1);
  // The click handlers capture this copy. The holder itself belongs to presentation_, which the
  // next apply() replaces.
  const std::string id = holder.rowID;
  switch (holder.control) {
    case UnmountHolderPresentation::Control::checkmark: {
      auto* check = symbolLabel("checkmark.circle.fill", Theme::system(SystemColor::green, palette()), 16, actionCell);
      check->setObjectName(QStringLiteral("unmount-holder-done"));
      actions->addWidget(check);
      break;
    }
    case UnmountHolderPresentation::Control::quit: {
      auto* quit = smallButton(tr("Quit"), "unmount-holder-quit-button", false, actionCell);
      quit->setToolTip(qs(std::string(UnmountSheetPresentation::kQuitHolderHelp)));
      // Naming this section as the receiver is what lets rebuildRight() cut the connection with
      // disconnect(this). An empty callback makes the click do nothing.
      connect(quit, &QPushButton::clicked, this, [this, id] { if (onQuit_) onQuit_(id); });
      actions->addWidget(quit);
      break;
    }
    case UnmountHolderPresentation::Control::spinner: {
      // Spinner counts as running from the start, so it turns as soon as it is visible.
      auto* spinner = new Spinner(14, actionCell);
      spinner->setObjectName(QStringLiteral("unmount-holder-spinner"));
      actions->addWidget(spinner);
      break;
    }
    case UnmountHolderPresentation::Control::forceQuit: {
      auto* force = smallButton(tr("Force Quit"), "unmount-holder-force-quit-button", true, actionCell);
      force->setToolTip(qs(std::string(UnmountSheetPresentation::kForceQuitHolderHelp)));
      connect(force, &QPushButton::clicked, this, [this, id] { if (onForceQuit_) onForceQuit_(id); });
      actions->addWidget(force);
      break;
    }
  }
  // Independent of the control above, so Ignore can follow any of them, or a spinner.
  if (holder.showsIgnore) {
    auto* ignore = smallButton(tr("Ignore"), "unmount-holder-ignore-button", false, actionCell);
    connect(ignore, &QPushButton::clicked, this, [this, id] { if (onIgnore_) onIgnore_(id); });
    actions->addWidget(ignore);
  }

  cells->addWidget(nameCell);
  cells->addWidget(detailCell, 1);
  cells->addWidget(actionCell);
  return row;
}

// Creates the widgets for one kind of line and stores pointers to those that change later. The
// values come from updateStatusLine(), which has to run after this.
QWidget* UnmountVolumeSection::buildStatusLine(const UnmountStatusLine& line) {
  auto* container = new QWidget(right_);
  container->setObjectName(QStringLiteral("unmount-volume-status"));
  container->setMinimumHeight(kRowHeight);
  auto* layout = new QHBoxLayout(container);
  layout->setContentsMargins(12, 0, 12, 0);
  switch (line.kind) {
    case UnmountStatusLine::Kind::progress: {
      layout->setSpacing(8);
      auto* barColumn = new QVBoxLayout;
      barColumn->setContentsMargins(0, 0, 0, 0);
      barColumn->setSpacing(2);
      bar_ = new QProgressBar(container);
      bar_->setObjectName(qs(line.barObjectName));
      bar_->setTextVisible(false);
      bar_->setFixedHeight(kBarHeight);
      barLabel_ = plainLabel(QString(), TextStyle::caption, container);
      barLabel_->setObjectName(QStringLiteral("volume-shutdown-row-label"));
      setTextColour(barLabel_, Theme::secondary(palette()), QPalette::ButtonText);
      barColumn->addSpacing(8);
      barColumn->addWidget(bar_);
      barColumn->addWidget(barLabel_);
      checkmark_ =
          symbolLabel("checkmark.circle.fill", Theme::system(SystemColor::green, palette()), kCheckmarkWidth, container);
      checkmark_->setObjectName(QStringLiteral("volume-shutdown-row-checkmark"));
      // Hidden while saving, keeping its place so the bar does not jump when it shows.
      QSizePolicy policy = checkmark_->sizePolicy();
      // The layout normally gives a hidden widget's room to its neighbours.
      policy.setRetainSizeWhenHidden(true);
      checkmark_->setSizePolicy(policy);
      layout->addLayout(barColumn, 1);
      layout->addWidget(checkmark_);
      break;
    }
    case UnmountStatusLine::Kind::failure: {
      layout->setSpacing(6);
      auto* warning =
          symbolLabel("exclamationmark.triangle.fill", Theme::system(SystemColor::orange, palette()), 14, container);
      // Starts empty; the wrapped message may use two lines and is cut after that.
      message_ = new ClampedText(QString(), kFailureLines, container);
      message_->setObjectName(QStringLiteral("volume-shutdown-row-failure"));
      message_->setFont(Theme::font(TextStyle::callout));
      layout->addWidget(warning);
      layout->addWidget(message_, 1);
      break;
    }
    case UnmountStatusLine::Kind::text: {
      text_ = plainLabel(QString(), TextStyle::callout, container);
      // Set only here, not on updates, which is why sameShape() compares the object name and a new
      // one leads to a rebuild.
      if (!line.objectName.empty()) text_->setObjectName(qs(line.objectName));
      setTextColour(text_, Theme::tertiary(palette()), QPalette::ButtonText);
      layout->addWidget(text_, 1);
      break;
    }
  }
  return container;
}

void UnmountVolumeSection::updateStatusLine() {
  // Holder rows have nothing to refresh, and a section without a status line has no value to show.
  if (right_ == nullptr || presentation_.listsHolders || !presentation_.statusLine) return;
  const UnmountStatusLine& line = *presentation_.statusLine;
  // The bar, its label and the checkmark are created together, so testing the bar covers all
  // three.
  if (bar_ != nullptr) {
    bar_->setObjectName(qs(line.barObjectName));
    setFraction(bar_, line.fraction);
    barLabel_->setText(qs(line.label));
    checkmark_->setVisible(line.checkmarkVisible);
  }
  if (message_ != nullptr) {
    message_->setText(qs(line.text));
    // The message may be cut after two lines, so the tooltip carries the full text. The conversion
    // escapes markup characters, which a tooltip could otherwise take for rich text.
    message_->setToolTip(Qt::convertFromPlainText(qs(line.text), Qt::WhiteSpaceNormal));
  }
  if (text_ != nullptr) text_->setText(qs(line.text));
}

}  // namespace tolvane::app
