/*
 * Draws the sidebar's volume rows, the rows of volumes still being created, and the thin progress
 * line both use. The child widgets are made once in the constructors; render() then stores a
 * finished presentation and pushes its texts, visibility and progress into them. Text and progress
 * line share one layout cell, so swapping them does not move the name. In a volume row the colours
 * take a separate path: applyColours() reads the stored presentation, so render() must store it
 * first. Clicks on the buttons leave through the callbacks given at construction.
 */
#include "app/ui/SidebarRow.h"

#include "app/ui/ElidedLabel.h"
#include "app/ui/HoverButton.h"
#include "app/ui/MountStateDot.h"
#include "app/ui/Theme.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvane::app {
namespace {

constexpr int kRowSpacing = 8;
constexpr int kSymbolFrame = 20;
constexpr int kSymbolPixels = 16;
constexpr int kNamePixels = 13;
constexpr int kStatusPixels = 11;
constexpr int kPlaceholderDot = 8;
// The indeterminate bar's moving part, as a share of the width, and its step.
constexpr double kSweepShare = 0.3;
// 40 steps of 30 ms make one pass of the moving part last 1.2 seconds.
constexpr int kSweepSteps = 40;
constexpr int kSweepIntervalMs = 30;

QLabel* plainLabel(QWidget* parent, int pixels, QFont::Weight weight) {
  auto* label = new QLabel(parent);
  // Volume names and paths are the user's text, never markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(pixelFont(pixels, weight));
  // Ignored drops the text's own width from the layout, so a long status cannot widen the row; the
  // label takes whatever the column has.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return label;
}

// A name: one line, cut with "…" where the column ends, the whole name as its tooltip.
ElidedLabel* makeNameLabel(QWidget* parent) {
  auto* label = new ElidedLabel(Qt::ElideRight, parent);
  label->setFont(pixelFont(kNamePixels, QFont::Medium));
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  label->setFullTextToolTip(true);
  return label;
}

QLabel* symbolLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(kSymbolFrame, kSymbolFrame);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// sizePolicy() returns a copy, so the changed policy has to be set back on the widget.
void keepSpaceWhenHidden(QWidget* widget) {
  QSizePolicy policy = widget->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  widget->setSizePolicy(policy);
}

// The status (or caption) text with the progress line lying over it in the same place.
QGridLayout* overlaid(QLabel* text, SidebarProgressLine* line) {
  // The layout has no parent here; it gets one when the caller passes it to addLayout(). Both
  // widgets go into cell (0, 0), and the text keeps its size while hidden, so the cell stays as
  // tall as the text even when only the 4 pixel line shows.
  auto* cell = new QGridLayout;
  cell->setContentsMargins(0, 0, 0, 0);
  cell->setSpacing(0);
  cell->addWidget(text, 0, 0);
  cell->addWidget(line, 0, 0, Qt::AlignVCenter);
  keepSpaceWhenHidden(text);
  return cell;
}

// Drawn at opacity 0 and out of the accessibility tree: hidden, its place kept.
void showText(QLabel* text, double opacity) { text->setVisible(opacity > 0.0); }

// No progress hides the line and leaves its last range and value in place; the next progress
// overwrites them.
void showProgress(SidebarProgressLine* line, const std::optional<SidebarProgress>& progress) {
  line->setVisible(progress.has_value());
  if (progress) line->setProgress(*progress);
}

HoverButton* rowButton(const char* symbol, const QString& name, QWidget* parent) {
  auto* button = new HoverButton(QIcon(), QString(), parent);
  button->setIconSize({10, kSymbolFrame});
  button->setAccessibleName(name);
  button->setToolTip(name);
  // A click on the button leaves the keyboard focus where it was.
  button->setFocusPolicy(Qt::NoFocus);
  // The button starts with an empty icon. applyColours() reads this property back to draw the
  // symbol in the current colour.
  button->setProperty("symbol", QString::fromLatin1(symbol));
  return button;
}

}  // namespace

SidebarProgressLine::SidebarProgressLine(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  setRange(0, 100);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  sweep_ = new QTimer(this);
  sweep_->setInterval(kSweepIntervalMs);
  // A tick while the bar is hidden leaves the phase alone, so the sweep goes on from the same
  // place when the bar shows again. The phase runs 0 to 39 and wraps.
  connect(sweep_, &QTimer::timeout, this, [this] {
    if (!isVisible()) return;
    phase_ = (phase_ + 1) % kSweepSteps;
    update();
  });
}

void SidebarProgressLine::setProgress(const SidebarProgress& progress) {
  // Only an indeterminate bar moves on its own.
  if (progress.indeterminate) {
    // The range 0 to 0 is what isIndeterminate() tests. The timer is started only when idle, since
    // starting it again on each report would reset its interval and could hold the sweep still.
    setRange(0, 0);
    if (!sweep_->isActive()) sweep_->start();
    return;
  }
  sweep_->stop();
  // Leaving the 0 to 0 range ends the indeterminate state, so paintEvent() draws a share of the
  // width again.
  setRange(0, 100);
  setValue(progress.value);
}

// An invalid colour makes paintEvent() fall back to the accent colour.
void SidebarProgressLine::setTint(const QColor& tint) {
  if (tint_ == tint) return;
  tint_ = tint;
  update();
}

QSize SidebarProgressLine::sizeHint() const { return {40, kHeight}; }
QSize SidebarProgressLine::minimumSizeHint() const { return {8, kHeight}; }

void SidebarProgressLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The track keeps its 4 pixels and sits in the middle if the widget is given more height.
  const QRectF track(0, (height() - kHeight) / 2.0, width(), kHeight);
  const double radius = kHeight / 2.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(Theme::quaternary(palette()));
  painter.drawRoundedRect(track, radius, radius);
  const QColor fill = tint_.isValid() ? tint_ : Theme::accent(palette());
  painter.setBrush(fill);
  if (isIndeterminate()) {
    // The part starts just outside the left edge and travels the width plus its own length. In a
    // track of 100 pixels it is 30 wide and travels 130: phase 0 puts its left edge at -30, phase
    // 20 at 35, and phase 39 at 96.75, after which it wraps.
    const double part = track.width() * kSweepShare;
    const double travel = track.width() + part;
    const double left = -part + travel * phase_ / kSweepSteps;
    painter.setClipRect(track);
    painter.drawRoundedRect(QRectF(left, track.top(), part, kHeight), radius, radius);
    return;
  }
  // A value of 45 in 0 to 100 fills 90 pixels of a 200 pixel track. The range check avoids
  // dividing by zero. A QProgressBar that has no value yet reports one below its minimum, so the
  // share is negative and only the track is drawn.
  const double share = maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0.0;
  if (share <= 0.0) return;
  painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * share, kHeight), radius, radius);
}

SidebarRow::SidebarRow(const Uuid& volumeId, std::function<void()> onMount, std::function<void()> onEject,
                       QWidget* parent)
    : QWidget(parent),
      volumeId_(volumeId),
      onMount_(std::move(onMount)),
      onEject_(std::move(onEject)),
      dot_(new MountStateDot(this)),
      drive_(symbolLabel(this)),
      name_(makeNameLabel(this)),
      status_(plainLabel(this, kStatusPixels, QFont::Normal)),
      progress_(new SidebarProgressLine(this)),
      mount_(rowButton("play.fill", tr("Mount"), this)),
      eject_(rowButton("eject.fill", tr("Eject"), this)),
      state_(new QLabel(this)) {
  const QString id = QString::fromStdString(volumeId.string());
  setObjectName(QStringLiteral("sidebar-row-") + id);
  auto* text = new QVBoxLayout;
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(1);
  // Equal stretches above and below keep the two text lines centred in whatever height the list
  // gives the row.
  text->addStretch(1);
  text->addWidget(name_);
  text->addLayout(overlaid(status_, progress_));
  text->addStretch(1);

  auto* leading = new QHBoxLayout;
  leading->setContentsMargins(0, 0, 0, 0);
  leading->setSpacing(kRowSpacing);
  leading->addWidget(dot_, 0, Qt::AlignVCenter);
  leading->addWidget(drive_, 0, Qt::AlignVCenter);
  leading->addLayout(text, 1);

  state_->setTextFormat(Qt::PlainText);
  // The label has no size but is not hidden, because hiding it would take the state name out of
  // the accessibility tree.
  state_->setFixedSize(0, 0);
  state_->setAttribute(Qt::WA_TransparentForMouseEvents);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 6, 0);
  row->setSpacing(0);
  row->addLayout(leading, 1);
  // Spacing is set by hand because a hidden button takes no room: in a transition the name column
  // grows into the button's place, and this gap remains.
  row->addSpacing(4);
  row->addWidget(mount_, 0, Qt::AlignVCenter);
  row->addWidget(eject_, 0, Qt::AlignVCenter);
  row->addWidget(state_, 0, Qt::AlignVCenter);

  // Calling an empty std::function throws, so a row made without a callback ignores the click.
  connect(mount_, &QAbstractButton::clicked, this, [this] {
    if (onMount_) onMount_();
  });
  connect(eject_, &QAbstractButton::clicked, this, [this] {
    if (onEject_) onEject_();
  });
  // The list renders the row as soon as it is made.
  mount_->hide();
  eject_->hide();
  progress_->hide();
}

// Answers from the presentation rendered last, not from the widgets' visibility, so it is right
// even while the whole row is hidden.
HoverButton* SidebarRow::button() const {
  switch (row_.button) {
    case SidebarRowButton::mount: return mount_;
    case SidebarRowButton::eject: return eject_;
    case SidebarRowButton::none: return nullptr;
  }
  return nullptr;
}

void SidebarRow::render(const SidebarRowPresentation& row, const MountState& state) {
  row_ = row;
  dot_->setMountState(state);
  dot_->setEmphasized(row.emphasized);
  name_->setObjectName(QString::fromStdString(row.nameObjectName));
  name_->setText(QString::fromStdString(row.name));
  status_->setText(QString::fromStdString(row.statusText));
  showText(status_, row.statusOpacity);
  showProgress(progress_, row.progress);
  // At most one button shows; with SidebarRowButton::none both are hidden. Only the shown button
  // takes the new object name, and the other keeps the name it had.
  mount_->setVisible(row.button == SidebarRowButton::mount);
  eject_->setVisible(row.button == SidebarRowButton::eject);
  if (row.button == SidebarRowButton::mount) mount_->setObjectName(QString::fromStdString(row.buttonObjectName));
  if (row.button == SidebarRowButton::eject) eject_->setObjectName(QString::fromStdString(row.buttonObjectName));
  const QString stateName = QString::fromStdString(row.hiddenStateText);
  state_->setObjectName(QString::fromStdString(row.hiddenStateObjectName));
  state_->setText(stateName);
  state_->setAccessibleName(stateName);
  // Tinting the symbols is the costly part; progress ticks leave the emphasis as it was.
  if (!coloured_ || colouredEmphasized_ != row.emphasized) applyColours();
}

// The symbols are pixmaps in fixed colours and do not follow the palette by themselves, so they
// are made again here.
void SidebarRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyColours();
}

void SidebarRow::applyColours() {
  // Recording the emphasis used lets render() skip this work until it differs. A palette change
  // before the first render is covered too, as that render compares its emphasis with the one
  // recorded here.
  coloured_ = true;
  colouredEmphasized_ = row_.emphasized;
  const QPalette& base = palette();
  const bool emphasized = row_.emphasized;
  const QColor white(Qt::white);
  const QColor secondary = Theme::secondary(base);
  const QColor symbols = emphasized ? white : secondary;
  drive_->setPixmap(Theme::symbol("externaldrive", symbols).pixmap(kSymbolPixels, kSymbolPixels));
  // Inside the list the labels draw with the Text role (their background is the list's Base).
  setTextColour(name_, emphasized ? base.color(QPalette::HighlightedText) : base.color(QPalette::WindowText),
                QPalette::Text);
  QColor status = emphasized ? white : secondary;
  // Only this copy is made translucent; the symbols and the progress line stay fully white on an
  // emphasized row.
  if (emphasized) status.setAlphaF(0.7);
  setTextColour(status_, status, QPalette::Text);
  progress_->setTint(emphasized ? white : Theme::accent(base));
  // Both buttons are coloured, the hidden one too, because a later render may swap mount for eject
  // without a change of emphasis and would then not come back here.
  for (HoverButton* button : {mount_, eject_}) {
    const std::string symbol = button->property("symbol").toString().toStdString();
    button->setIcon(Theme::symbol(symbol, symbols));
  }
}

SidebarInFlightRow::SidebarInFlightRow(QWidget* parent)
    : QWidget(parent),
      name_(makeNameLabel(this)),
      caption_(plainLabel(this, kStatusPixels, QFont::Normal)),
      progress_(new SidebarProgressLine(this)) {
  const QPalette& base = palette();
  auto* dot = new QLabel(this);
  // The frame is 8 by 12 pixels, and the centred circle leaves 2 pixels above and below.
  dot->setFixedSize(kPlaceholderDot, kPlaceholderDot + 4);
  QPixmap circle(kPlaceholderDot, kPlaceholderDot);
  circle.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is handed to the label.
    QPainter painter(&circle);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::tertiary(base));
    painter.drawEllipse(QRectF(0, 0, kPlaceholderDot, kPlaceholderDot));
  }
  dot->setPixmap(circle);
  dot->setAlignment(Qt::AlignCenter);
  auto* drive = symbolLabel(this);
  drive->setPixmap(Theme::symbol("externaldrive", Theme::secondary(base)).pixmap(kSymbolPixels, kSymbolPixels));
  setTextColour(name_, Theme::secondary(base), QPalette::Text);
  setTextColour(caption_, Theme::secondary(base), QPalette::Text);

  auto* text = new QVBoxLayout;
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(1);
  text->addStretch(1);
  text->addWidget(name_);
  text->addLayout(overlaid(caption_, progress_));
  text->addStretch(1);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 6, 0);
  row->setSpacing(kRowSpacing);
  row->addWidget(dot, 0, Qt::AlignVCenter);
  row->addWidget(drive, 0, Qt::AlignVCenter);
  row->addLayout(text, 1);
}

// No colours are touched here: this row has no emphasized look, and the constructor has already
// set them.
void SidebarInFlightRow::render(const SidebarPlaceholderPresentation& row) {
  row_ = row;
  setObjectName(QString::fromStdString(row.objectName));
  name_->setText(QString::fromStdString(row.name));
  caption_->setText(QString::fromStdString(row.caption));
  showText(caption_, row.captionOpacity);
  showProgress(progress_, row.progress);
}

}  // namespace tolvane::app
