/*
 * Shows a volume's total size, a bar for the used share and the used amount below it, and lets the
 * user edit the size in a popover. The state lives in the shared model: clicks call the model, and
 * its observers lead back to render() or showPopover(), which bring the widgets up to date. A
 * click on the total therefore never shows the popover directly. When the platform closes the
 * popover, its hidden() signal takes the dismissal to the model, so both agree again.
 */
#include "app/ui/VolumeCapacitySection.h"

#include "app/state/VolumeCapacitySectionModel.h"
#include "app/state/VolumeOptionsViewModel.h"

#include "app/ui/FocusRing.h"
#include "app/ui/HoverButton.h"
#include "app/ui/SectionTitle.h"
#include "app/ui/SizeEditor.h"
#include "app/ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvane::app {
namespace {

constexpr int kTotalPixels = 12;
constexpr int kTotalSpacing = 5;
constexpr int kMarkerPixels = 6;
constexpr int kValuePixels = 12;
constexpr int kActionPixels = 16;
constexpr int kPopoverWidth = 320;
constexpr int kPopoverInset = 14;
constexpr double kBarRadius = 4.0;

// "Total: 4.0 GB" and a pencil, in the secondary label colour, with no bezel; the whole rectangle
// takes clicks.
class TotalButton : public QAbstractButton {
 public:
  explicit TotalButton(QWidget* parent) : QAbstractButton(parent) {
    setFont(pixelFont(kTotalPixels));
    setHandCursor(this, true);
    setFocusPolicy(Qt::TabFocus);
  }

  // The hint and paintEvent() share one sum: focus ring room, text, a gap of 5, a pencil of 12,
  // room again. A text 80 px wide thus asks for 97 px plus twice the room. Change both together,
  // or the pencil is cut off or leaves a gap.
  [[nodiscard]] QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + kTotalSpacing + kTotalPixels + 2 * FocusRing::kRoom,
            std::max(metrics.height(), kTotalPixels) + 2 * FocusRing::kRoom};
  }
  // The minimum equals the hint, so a layout does not squeeze the button below its text and
  // pencil.
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor colour = Theme::secondary(palette());
    painter.setPen(colour);
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    painter.drawText(QRect(FocusRing::kRoom, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    const QPixmap pencil = Theme::symbol("square.and.pencil", colour).pixmap(kTotalPixels, kTotalPixels);
    painter.drawPixmap(FocusRing::kRoom + textWidth + kTotalSpacing, (height() - kTotalPixels) / 2, pencil);
    FocusRing::paint(painter, *this, QRectF(rect()), FocusRing::kSmallRadius);
  }
};

QToolButton* makeActionButton(const QString& toolTip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setToolTip(toolTip);
  button->setIconSize(QSize(kActionPixels, kActionPixels));
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
  // The hand shows over both buttons, also over a disabled apply.
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

CapacityBar::CapacityBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The exact comparison is meant: it only saves a repaint when render() sets the same value again,
// as it does after each observed change.
void CapacityBar::setFraction(double fraction) {
  if (fraction == fraction_) return;
  fraction_ = fraction;
  update();
}

// Computed from the current width on each call, so a resized bar needs no stored width brought up
// to date.
double CapacityBar::fillWidth() const { return VolumeCapacitySectionModel::fillWidth(fraction_, width()); }

void CapacityBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QPainterPath track;
  track.addRoundedRect(QRectF(rect()), kBarRadius, kBarRadius);
  painter.fillPath(track, Theme::quaternary(palette()));
  const double fill = fillWidth();
  // An empty volume shows the bare track. Any fill above zero is drawn, and Qt limits the corner
  // radius to half the side, so a fill 4 px wide gets a horizontal radius of 2 instead of 4.
  if (fill <= 0.0) return;
  QPainterPath used;
  used.addRoundedRect(QRectF(0, 0, fill, height()), kBarRadius, kBarRadius);
  painter.fillPath(used, Theme::system(SystemColor::blue, palette()));
}

CapacityValueRow::CapacityValueRow(QWidget* parent)
    : QWidget(parent), marker_(new QLabel(this)), label_(new QLabel(this)) {
  label_->setTextFormat(Qt::PlainText);
  label_->setFont(pixelFont(kValuePixels));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  applyColours();
}

// No layout manages the two labels, so a new text must be placed by hand. updateGeometry() then
// tells the surrounding column that the size hint may have changed.
void CapacityValueRow::setValue(const QString& usedText, double fraction) {
  label_->setText(usedText);
  label_->adjustSize();
  fraction_ = fraction;
  place();
  updateGeometry();
}

// The height must match place(): marker, 2 px gap, label. A marker 6 px high over a label 15 px
// high gives 23.
QSize CapacityValueRow::sizeHint() const {
  return {label_->sizeHint().width(), marker_->sizeHint().height() + 2 + label_->sizeHint().height()};
}

// Places the marker and the label separately, each with its own width, because the wider label
// reaches the row's ends sooner than the marker does. The row's width stands for the bar's, which
// holds as long as both fill the same column without side margins.
void CapacityValueRow::place() {
  const double barWidth = width();
  const QSize markerSize = marker_->sizeHint();
  const QSize labelSize = label_->sizeHint();
  const auto at = [&](double elementWidth) {
    return static_cast<int>(std::lround(VolumeCapacitySectionModel::markerOffset(fraction_, barWidth, elementWidth)));
  };
  marker_->setGeometry(at(markerSize.width()), 0, markerSize.width(), markerSize.height());
  label_->setGeometry(at(labelSize.width()), markerSize.height() + 2, labelSize.width(), labelSize.height());
}

void CapacityValueRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// The marker is a pixmap with its colour drawn in, so it has to be made anew for each palette. The
// constructor calls this too, which gives the marker its size before the first place().
void CapacityValueRow::applyColours() {
  const QColor secondary = Theme::secondary(palette());
  marker_->setPixmap(Theme::symbol("triangleshape.fill", secondary).pixmap(kMarkerPixels, kMarkerPixels));
  marker_->adjustSize();
  setTextColour(label_, secondary);
}

void CapacityValueRow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) applyColours();
  QWidget::changeEvent(event);
}

// The initialisers rely on the declaration order in the header: model_ comes before the size
// editor that is built from it, and warning_ before the two labels that are its children.
CapacitySizePopover::CapacitySizePopover(std::shared_ptr<VolumeCapacitySectionModel> model, QWidget* parent)
    : QFrame(parent, Qt::Popup),
      model_(std::move(model)),
      sizeEditor_(new SizeEditor(model_->sizeEditor(), this)),
      apply_(makeActionButton(tr("Apply size change"), this)),
      cancel_(makeActionButton(tr("Cancel"), this)),
      warning_(new QWidget(this)),
      warningIcon_(new QLabel(warning_)),
      warningText_(new QLabel(warning_)) {
  // The click that closes the popover is used up by the closing: it reaches no control below.
  setAttribute(Qt::WA_NoMouseReplay);
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPopoverInset, kPopoverInset, kPopoverInset, kPopoverInset);
  column->setSpacing(10);
  // The layout keeps the popover at exactly its size hint, so showing or hiding the warning
  // resizes the window without an explicit resize.
  column->setSizeConstraint(QLayout::SetFixedSize);

  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->addWidget(sizeEditor_, 1, Qt::AlignTop);
  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(0, 2, 0, 0);
  actions->setSpacing(8);
  actions->addWidget(apply_);
  actions->addWidget(cancel_);
  row->addLayout(actions);
  row->setAlignment(actions, Qt::AlignTop);
  column->addLayout(row);

  auto* warningLine = new QHBoxLayout(warning_);
  warningLine->setContentsMargins(0, 0, 0, 0);
  warningLine->setSpacing(4);
  warningText_->setTextFormat(Qt::PlainText);
  warningText_->setWordWrap(true);
  warningText_->setFont(Theme::font(TextStyle::caption));
  warningLine->addWidget(warningIcon_, 0, Qt::AlignTop);
  warningLine->addWidget(warningText_, 1);
  column->addWidget(warning_);
  // The content is fixed at 320 px: the editor and the warning wrap within it.
  for (QWidget* part : {static_cast<QWidget*>(warning_)}) part->setFixedWidth(kPopoverWidth);
  // What the two buttons and the gaps leave of the content width: 320 - 10 - 8 - 32 - 8 = 262 px.
  sizeEditor_->setFixedWidth(kPopoverWidth - 10 - 8 - 2 * kActionPixels - 8);

  connect(apply_, &QToolButton::clicked, this, [this] { model_->applySizeEdit(); });
  connect(cancel_, &QToolButton::clicked, this, [this] { model_->dismissSizeEditor(); });
  applyColours();
}

CapacitySizePopover::~CapacitySizePopover() = default;

// Called by the section on each observed change, also while the popover is hidden, and once more
// just before it opens. It only reads the model, so repeated calls do no harm.
void CapacitySizePopover::render() {
  apply_->setEnabled(model_->isApplyEnabled());
  const auto warning = model_->minimumSizeWarning();
  warning_->setVisible(warning.has_value());
  warningText_->setText(warning ? QString::fromStdString(*warning) : QString());
  // The popover has a fixed size, which asks no height for a width: the wrapped text says its own.
  // An empty label has none to say (-1), and a hidden warning needs no size.
  if (warning) {
    // The icon is as wide as the caption's pixel size, and 4 is the line's spacing. With a caption
    // of 11 px, the text would get 320 - 11 - 4 = 305 px.
    const int textWidth = kPopoverWidth - Theme::pixelSize(TextStyle::caption) - 4;
    warningText_->setFixedSize(textWidth, warningText_->heightForWidth(textWidth));
  }
  // The open popover grows or shrinks with the warning at once, not a posted layout pass later.
  if (isVisible()) {
    // The inner layout goes first, so the outer one measures the warning line with its new text. A
    // hidden popover skips this, as showPopover() calls adjustSize() before showing it.
    warning_->layout()->activate();
    layout()->activate();
  }
}

void CapacitySizePopover::applyColours() {
  const QPalette& base = palette();
  apply_->setIcon(Theme::symbol("checkmark.circle.fill", Theme::accent(base)));
  cancel_->setIcon(Theme::symbol("xmark.circle.fill", Theme::secondary(base)));
  const int caption = Theme::pixelSize(TextStyle::caption);
  warningIcon_->setPixmap(
      Theme::symbol("exclamationmark.triangle.fill", Theme::system(SystemColor::yellow, base)).pixmap(caption, caption));
  setTextColour(warningText_, Theme::secondary(base));
}

// Runs for a hide by the platform and for one by showPopover(false) alike, so a receiver of
// hidden() must cope with an editor that is already dismissed.
void CapacitySizePopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  Q_EMIT hidden();
}

void CapacitySizePopover::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) applyColours();
  QFrame::changeEvent(event);
}

// The popover is a child for ownership only: as a Qt::Popup it is a window of its own and does not
// join the column. It is built from model_, since the parameter has been moved from by then.
VolumeCapacitySection::VolumeCapacitySection(std::shared_ptr<VolumeCapacitySectionModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      total_(new TotalButton(this)),
      bar_(new CapacityBar(this)),
      valueRow_(new CapacityValueRow(this)),
      popover_(new CapacitySizePopover(model_, this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* title = new QHBoxLayout;
  title->setSpacing(5);
  title->addWidget(new SectionTitle(tr("Usage"), this));
  title->addStretch(1);
  column->addLayout(title);

  auto* totalRow = new QHBoxLayout;
  totalRow->setContentsMargins(0, 0, 0, 2);
  totalRow->addStretch(1);
  totalRow->addWidget(total_);
  column->addLayout(totalRow);
  column->addWidget(bar_);
  column->addWidget(valueRow_);

  connect(total_, &QAbstractButton::clicked, this, [this] { model_->toggleSizeEditor(); });
  // The platform closed it (an outside click, Escape): a dismissal, unless the model closed it.
  connect(popover_, &CapacitySizePopover::hidden, this, [this] { model_->dismissSizeEditor(); });

  // Takes a value of any type and ignores it, so one lambda serves observers of different types.
  // render() reads everything afresh from the model instead.
  const auto rerender = [this](const auto&) { render(); };
  connections_.push_back(model_->usage.observe(rerender));
  connections_.push_back(model_->editor().draft.observe(rerender));
  connections_.push_back(model_->editor().committedVolume.observe(rerender));
  connections_.push_back(model_->sizeEditor()->observeValidity(rerender));
  // Only this observer shows or hides the popover; the others refresh contents.
  connections_.push_back(model_->showingSizeEditor.observe([this](bool shown) { showPopover(shown); }));
  render();
}

VolumeCapacitySection::~VolumeCapacitySection() = default;

// The bar and the value row get the same fraction in the same pass, which keeps the marker under
// the fill's end.
void VolumeCapacitySection::render() {
  total_->setText(QString::fromStdString(model_->totalText()));
  total_->updateGeometry();
  bar_->setFraction(model_->fraction());
  valueRow_->setValue(QString::fromStdString(model_->usedText()), model_->fraction());
  popover_->render();
}

void VolumeCapacitySection::showPopover(bool shown) {
  if (!shown) {
    // If the platform hid the popover first, this second hide() sends no further hide event, so
    // the round trip through the model ends here.
    popover_->hide();
    return;
  }
  // The order counts: render() settles whether the warning shows, adjustSize() turns that into a
  // size, and the position below is worked out from that size.
  popover_->render();
  popover_->adjustSize();
  // Beside the total, on its leading side, centred on it.
  const QPoint anchor = total_->mapToGlobal(QPoint(0, total_->height() / 2));
  // An anchor at (900, 400) and a popover of 348 by 80 give (552, 360): its right edge meets the
  // total's left edge, and its middle is level with the total's.
  QPoint topLeft(anchor.x() - popover_->width(), anchor.y() - popover_->height() / 2);
  if (const QScreen* screen = total_->screen()) {
    const QRect area = screen->availableGeometry();
    // std::clamp needs a lower bound that is not above the upper one. The inner max ensures this
    // on a screen smaller than the popover, which then starts at the screen's left or top edge and
    // runs over the opposite one.
    topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - popover_->width())));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - popover_->height())));
  }
  popover_->move(topLeft);
  popover_->show();
  popover_->sizeEditor()->field()->setFocus(Qt::PopupFocusReason);
}

}  // namespace tolvane::app
