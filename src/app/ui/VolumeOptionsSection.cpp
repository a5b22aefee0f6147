/*
 * Builds the options part of a volume's detail screen and keeps it in step with its section model.
 * The constructor creates a header with two tabs and both pages, then observes the draft, the
 * committed volume, the selected tab and two help link preferences. User input goes to the model
 * and is not kept here; a change in an observed value runs render(), which reads the whole state
 * back and updates the widgets. render() dereferences widgets of both pages, so they must exist
 * before it first runs. Blocks that come and go pass through setBlockShown(), which remembers each
 * block's target state and running slide.
 */
#include "app/ui/VolumeOptionsSection.h"

#include "app/state/AppPreferences.h"
#include "app/state/HelpPages.h"
#include "app/state/VolumeOptionsViewModel.h"

#include "app/ui/CodeText.h"
#include "app/ui/Confirmation.h"
#include "app/ui/FocusRing.h"
#include "app/ui/HoverButton.h"
#include "app/ui/OptionCheckboxRow.h"
#include "app/ui/OptionRowFrame.h"
#include "app/ui/RemoteStorageBlock.h"
#include "app/ui/SectionTitle.h"
#include "app/ui/Theme.h"
#include "app/ui/UrlOpener.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tolvane::app {
namespace {

constexpr int kTabsWidth = 160;
constexpr int kLinkPixels = 11;
constexpr int kIndicatorPixels = 14;
constexpr int kIntervalMenuWidth = 90;
constexpr int kSlideMilliseconds = 150;
constexpr double kHairlineOpacity = 0.07;

// Makes a word-wrapping rich text label that takes no part in mouse handling. The widget beneath
// receives the clicks, which is what lets a ComparisonChoiceRow be clicked on its words as well as
// beside them.
QLabel* makeRichLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);  // built from escaped pieces only (codeText)
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->setFont(Theme::font(TextStyle::body));
  return label;
}

// "(Learn more… ↗)": the words and the symbol in the accent colour, the brackets in the secondary
// label colour, without a bezel.
class HelpLinkButton : public QAbstractButton {
 public:
  explicit HelpLinkButton(QWidget* parent) : QAbstractButton(parent) {
    setFont(pixelFont(kLinkPixels));
    // The class has no Q_OBJECT and so no translation context of its own; the text is looked up in
    // that of VolumeOptionsSection.
    setText(VolumeOptionsSection::tr("Learn more\u2026"));
    setHandCursor(this, true);
    // Tab reaches the link, while a mouse click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
  }

  // Adds up the same pieces, in the same order and with the same one-pixel gaps, as paintEvent()
  // draws, so the two must change together. With brackets 4 pixels wide and words of 60, the width
  // is 4 + 1 + 60 + 1 + 11 + 1 + 4 = 82, plus the room for the focus outline on both sides.
  [[nodiscard]] QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(QStringLiteral("(")) + 1 + metrics.horizontalAdvance(text()) + 1 +
                      kLinkPixels + 1 + metrics.horizontalAdvance(QStringLiteral(")"));
    return {width + 2 * FocusRing::kRoom, std::max(metrics.height(), kLinkPixels) + 2 * FocusRing::kRoom};
  }
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const QColor bracket = Theme::secondary(palette());
    // Disabled (no help page to open) it is drawn as the brackets are.
    const QColor accent = isEnabled() ? Theme::accent(palette()) : bracket;
    // The left edge of the next piece. It starts inside the room kept for the focus outline, and
    // each piece moves it on by its own width and one pixel.
    int x = FocusRing::kRoom;
    const auto drawText = [&](const QString& piece, const QColor& colour) {
      painter.setPen(colour);
      const int width = metrics.horizontalAdvance(piece);
      painter.drawText(QRect(x, 0, width, height()), Qt::AlignLeft | Qt::AlignVCenter, piece);
      x += width + 1;
    };
    drawText(QStringLiteral("("), bracket);
    drawText(text(), accent);
    // The symbol is centred in the height by hand, as the words are by their alignment: in a
    // height of 21 it starts at (21 - 11) / 2 = 5.
    painter.drawPixmap(x, (height() - kLinkPixels) / 2,
                       Theme::symbol("arrow.up.forward.square", accent).pixmap(kLinkPixels, kLinkPixels));
    x += kLinkPixels + 1;
    drawText(QStringLiteral(")"), bracket);
    FocusRing::paint(painter, *this, QRectF(rect()), FocusRing::kSmallRadius);
  }
};

// The small eye beside a visited help link that hides it: only its symbol, and the focus outline
// around it while it is reached with Tab (a style sheet without a border draws none).
class HideLinkButton : public QToolButton {
 public:
  explicit HideLinkButton(QWidget* parent) : QToolButton(parent) {
    setToolTip(VolumeOptionsSection::tr("Hide this link"));
    // The button has no text, so the tooltip's words also serve as its name for assistive
    // technology.
    setAccessibleName(toolTip());
    setIconSize(QSize(kLinkPixels, kLinkPixels));
    setHandCursor(this, true);
    setFocusPolicy(Qt::TabFocus);
  }

  [[nodiscard]] QSize sizeHint() const override {
    return {kLinkPixels + 2 * FocusRing::kRoom, kLinkPixels + 2 * FocusRing::kRoom};
  }
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // Does not call QToolButton's own painting, so no bezel, hover or pressed look appears. The
  // symbol keeps its fixed size in the middle even if the layout gives the button more space.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect place((width() - kLinkPixels) / 2, (height() - kLinkPixels) / 2, kLinkPixels, kLinkPixels);
    icon().paint(&painter, place, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    FocusRing::paint(painter, *this, QRectF(rect()), FocusRing::kSmallRadius);
  }
};

// The "Sync every" row: its own inset and the group's closing hairline along the bottom.
class IntervalRow : public QWidget {
 public:
  explicit IntervalRow(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The line's thickness in logical pixels, chosen so that it covers 2 * kSeparatorHeight device
    // pixels at any scale: at a ratio of 1 it is twice kSeparatorHeight, at a ratio of 2 exactly
    // kSeparatorHeight. QRectF keeps the fractions that other ratios give.
    const double line = OptionRowFrame::kSeparatorHeight * 2.0 / devicePixelRatioF();
    painter.fillRect(QRectF(0, height() - line, width(), line), Theme::primary(palette(), kHairlineOpacity));
  }
};

}  // namespace

// Assembles the row from child labels; the button's own text stays empty, which is why the
// accessible name is set separately from the plain title.
ComparisonChoiceRow::ComparisonChoiceRow(const QString& title, const QString& caption, QWidget* parent)
    : QAbstractButton(parent),
      indicator_(new QLabel(this)),
      title_(makeRichLabel(this)),
      caption_(makeRichLabel(this)) {
  // Checkable, but nextCheckState() is overridden to do nothing, so a click emits clicked()
  // without altering the check. Only setChecked(), which the section calls from render(), moves
  // it.
  setCheckable(true);
  setHandCursor(this, true);
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(title);
  indicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
  title_->setText(codeText(title));
  caption_->setText(codeText(caption));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(FocusRing::kRoom, FocusRing::kRoom, FocusRing::kRoom, FocusRing::kRoom);
  row->setSpacing(8);
  auto* indicatorColumn = new QVBoxLayout;
  // The top margin of one pixel and the stretch below hold the circle near the first line of the
  // title, however many lines the caption wraps to.
  indicatorColumn->setContentsMargins(0, 1, 0, 0);
  indicatorColumn->addWidget(indicator_);
  indicatorColumn->addStretch(1);
  row->addLayout(indicatorColumn);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(2);
  texts->addWidget(title_);
  texts->addWidget(caption_);
  row->addLayout(texts, 1);
  connect(this, &QAbstractButton::toggled, this, [this] { applyColours(); });
  // The row starts unchecked and toggled() has not fired yet, so the first circle and text colours
  // have to be set here.
  applyColours();
}

// Draws only the focus outline; the circle and texts are child widgets that paint themselves.
void ComparisonChoiceRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  FocusRing::paint(painter, *this, QRectF(rect()), FocusRing::kSmallRadius);
}

// The circle is a pixmap with its colour and shape already fixed, so it has to be made anew
// whenever the check or the palette changes. Both paths, toggled() and changeEvent(), lead here.
void ComparisonChoiceRow::applyColours() {
  const QPalette& base = parentWidget() != nullptr ? parentWidget()->palette() : palette();
  const QColor colour = isChecked() ? Theme::accent(base) : Theme::secondary(base);
  indicator_->setPixmap(
      Theme::symbol(isChecked() ? "inset.filled.circle" : "circle", colour).pixmap(kIndicatorPixels, kIndicatorPixels));
  setTextColour(title_, Theme::primary(base), QPalette::ButtonText);
  setTextColour(caption_, Theme::secondary(base), QPalette::ButtonText);
}

void ComparisonChoiceRow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) applyColours();
  QAbstractButton::changeEvent(event);
}

VolumeOptionsSection::VolumeOptionsSection(std::shared_ptr<VolumeOptionsSectionModel> model, UrlOpener& opener,
                                           Confirmation& confirmation, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), opener_(opener), confirmation_(confirmation) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  column->addSpacing(8);
  // Both pages stay in the same column for the section's whole life; render() shows one and hides
  // the other. They are built before the observers are registered because render() uses their
  // widgets without null checks.
  normalPage_ = buildNormalPage();
  advancedPage_ = buildAdvancedPage();
  column->addWidget(normalPage_);
  column->addWidget(advancedPage_);
  column->addStretch(1);

  // The observed value is ignored whatever its type: render() reads the current state from the
  // model, so one handler serves all the sources.
  const auto rerender = [this](const auto&) { render(); };
  connections_.push_back(model_->editor().draft.observe(rerender));
  connections_.push_back(model_->editor().committedVolume.observe(rerender));
  connections_.push_back(model_->selectedTab.observe(rerender));
  connections_.push_back(model_->preferences().observeSyncHelpLinkClicked(rerender));
  connections_.push_back(model_->preferences().observeSyncHelpLinkHidden(rerender));
  applyColours();
  render();
}

VolumeOptionsSection::~VolumeOptionsSection() = default;

QWidget* VolumeOptionsSection::buildHeader() {
  auto* header = new QWidget(this);
  auto* grid = new QGridLayout(header);
  grid->setContentsMargins(0, 0, 0, 0);
  // The title and the tabs share cell (0, 0) with different alignments. That centres the tabs in
  // the full width of the header, regardless of how long the translated title is.
  grid->addWidget(new SectionTitle(tr("Options"), header), 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

  // Two checkable buttons as one segmented control, centred over the title row.
  auto* tabs = new QWidget(header);
  tabs->setFixedWidth(kTabsWidth);
  auto* tabRow = new QHBoxLayout(tabs);
  tabRow->setContentsMargins(0, 0, 0, 0);
  tabRow->setSpacing(0);
  // A button group is exclusive by default: checking one tab unchecks the other, and a click on
  // the checked tab cannot uncheck it.
  auto* group = new QButtonGroup(tabs);
  const auto makeTab = [&](const QString& title, OptionsTab tab) {
    auto* button = new QToolButton(tabs);
    button->setText(title);
    button->setCheckable(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFont(Theme::font(TextStyle::subheadline));
    group->addButton(button);
    tabRow->addWidget(button);
    // Only the model is told; the pages change when its selectedTab observer runs render().
    connect(button, &QToolButton::clicked, this, [this, tab] { model_->selectedTab.set(tab); });
    return button;
  };
  normalTab_ = makeTab(tr("Normal"), OptionsTab::normal);
  advancedTab_ = makeTab(tr("Advanced"), OptionsTab::advanced);
  grid->addWidget(tabs, 0, 0, Qt::AlignHCenter | Qt::AlignVCenter);
  return header;
}

// Creates the checkbox for an option, connects it to the model and records it in rows_, through
// which render() refreshes it. The parent must already have a layout, since the checkbox is
// appended to it. An option may have one row only: a second would replace the first in rows_, and
// the first would no longer be refreshed.
OptionCheckboxRow* VolumeOptionsSection::addRow(OptionRow row, const QString& label, const QString& caption,
                                                QWidget* parent) {
  auto* checkbox = new OptionCheckboxRow(label, caption, parent);
  connect(checkbox, &OptionCheckboxRow::toggled, this, [this, row](bool on) { model_->setOn(row, on); });
  rows_[row] = checkbox;
  parent->layout()->addWidget(checkbox);
  return checkbox;
}

QWidget* VolumeOptionsSection::buildNormalPage() {
  auto* page = new QWidget(this);
  auto* rows = new QVBoxLayout(page);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  rows->addWidget(new SubSectionTitle(tr("System Integration"), page));
  addRow(OptionRow::mountAtLaunch, tr("Mount at launch"), tr("Mounts the Tolvane on app launch."), page);
  // The mount option x-gvfs-hide keeps the mount out of the file manager's side panel.
  addRow(OptionRow::nobrowse, tr("Hide from the file manager's sidebar"),
         tr("Prevents the Tolvane from cluttering your workspace like standard volumes (uses `x-gvfs-hide`).\n"
            "Remains accessible like a normal folder via its path.\n(Applies on next mount)"),
         page);

  auto* heading = new QWidget(page);
  auto* headingRow = new QHBoxLayout(heading);
  headingRow->setContentsMargins(8, 16, 8, 4);
  headingRow->setSpacing(6);
  headingRow->addWidget(new SectionTitle(tr("Synchronization"), heading));
  helpLink_ = new HelpLinkButton(heading);
  connect(helpLink_, &QAbstractButton::clicked, this, &VolumeOptionsSection::followHelpLink);
  headingRow->addWidget(helpLink_);
  hideHelpLink_ = new HideLinkButton(heading);
  connect(hideHelpLink_, &QToolButton::clicked, this, &VolumeOptionsSection::askToHideHelpLink);
  headingRow->addWidget(hideHelpLink_);
  headingRow->addStretch(1);
  rows->addWidget(heading);

  addRow(OptionRow::syncEnabled, tr("Sync Tolvane"),
         tr("Keeps your underlying folder and mounted Tolvane in sync.\nTurn off if you want a temporary Tolvane."), page);

  // Holds the checkbox for periodic saving together with the interval row, so both slide away as
  // one. The interval row is also a block of its own within it, with its own condition in
  // render(). The layout is set before addRow(), which needs it.
  periodicBlock_ = new QWidget(page);
  auto* periodic = new QVBoxLayout(periodicBlock_);
  periodic->setContentsMargins(0, 0, 0, 0);
  periodic->setSpacing(0);
  addRow(OptionRow::periodicSyncEnabled, tr("Save Tolvane periodically"),
         tr("Automatically saves Tolvane contents at your chosen interval to reduce data loss from crashes or forced "
            "unmounts."),
         periodicBlock_);

  intervalRow_ = new IntervalRow(periodicBlock_);
  auto* interval = new QHBoxLayout(intervalRow_);
  interval->setContentsMargins(8, 8, 8, 8);
  interval->setSpacing(6);
  intervalCaption_ = new QLabel(tr("Sync every"), intervalRow_);
  intervalCaption_->setFont(Theme::font(TextStyle::caption));
  intervalMenu_ = new QComboBox(intervalRow_);
  intervalMenu_->setFont(Theme::font(TextStyle::subheadline));
  intervalMenu_->setFixedWidth(kIntervalMenuWidth);
  intervalMenu_->setAccessibleName(tr("Sync every"));
  // Entries are added in the order of kIntervals, because the menu's index is passed unchanged to
  // chooseInterval() and set from intervalIndex(). Sorting or inserting entries here alone would
  // select the wrong interval. The temporary std::string gives tr() a null-terminated text and
  // lives until addItem() returns.
  for (const auto& choice : VolumeOptionsSectionModel::kIntervals) {
    intervalMenu_->addItem(tr(std::string(choice.label).c_str()), QVariant::fromValue<qint64>(choice.minutes));
  }
  // Only a choice of the user writes: a stored value outside the menu shows no entry and stays.
  connect(intervalMenu_, &QComboBox::activated, this,
          [this](int index) { model_->chooseInterval(static_cast<std::size_t>(index)); });
  interval->addWidget(intervalCaption_);
  interval->addWidget(intervalMenu_);
  interval->addStretch(1);
  periodic->addWidget(intervalRow_);
  rows->addWidget(periodicBlock_);
  return page;
}

QWidget* VolumeOptionsSection::buildAdvancedPage() {
  auto* page = new QWidget(this);
  auto* rows = new QVBoxLayout(page);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  advancedSyncBlock_ = new QWidget(page);
  auto* sync = new QVBoxLayout(advancedSyncBlock_);
  sync->setContentsMargins(0, 0, 0, 0);
  sync->setSpacing(0);
  sync->addWidget(new SubSectionTitle(tr("Synchronization"), advancedSyncBlock_));

  auto* content = new QWidget;
  auto* group = new QVBoxLayout(content);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(8);
  comparisonHeading_ = makeRichLabel(content);
  group->addWidget(comparisonHeading_);
  auto* choices = new QVBoxLayout;
  choices->setSpacing(10);
  const auto addChoice = [&](FileComparisonMethod method, const QString& title, const QString& caption) {
    auto* choice = new ComparisonChoiceRow(title, caption, content);
    // Listens to clicked(), not toggled(): the setChecked() calls in render() emit toggled() only,
    // so refreshing the choices does not write back to the model.
    connect(choice, &QAbstractButton::clicked, this, [this, method] { model_->chooseComparisonMethod(method); });
    choices_[method] = choice;
    choices->addWidget(choice);
  };
  addChoice(FileComparisonMethod::sizeAndModTime, tr("Size & Modification time"),
            tr("Compares size and `mtime`. Fast and efficient for almost all workloads, but misses edits that preserve "
               "both values."));
  addChoice(FileComparisonMethod::checksum, tr("File contents (checksum)"),
            tr("Compares full file hashes. Guarantees detection of subtle edits, but reads every file line-by-line "
               "(slower)."));
  group->addLayout(choices);
  comparisonGroup_ = new OptionRowChrome(content, false, advancedSyncBlock_);
  sync->addWidget(comparisonGroup_);

  // With the feature off, remoteBlock_ stays null, and so does what remoteBlock() returns;
  // render() checks for that. The block sits inside advancedSyncBlock_ and therefore disappears
  // with it, whatever its own visibility.
  if (featureRemoteStorageEnabled()) {
    remoteBlock_ = new RemoteStorageBlock(model_->sharedEditor(), advancedSyncBlock_);
    sync->addWidget(remoteBlock_);
  }
  rows->addWidget(advancedSyncBlock_);

  // In the rows' inset, so it lines up with their text.
  advancedNote_ = new QLabel(page);
  advancedNote_->setObjectName(QStringLiteral("options-advanced-note"));
  advancedNote_->setTextFormat(Qt::PlainText);
  advancedNote_->setWordWrap(true);
  advancedNote_->setFont(Theme::font(TextStyle::body));
  advancedNote_->setContentsMargins(OptionRowFrame::kInset, OptionRowFrame::kInset, OptionRowFrame::kInset,
                                    OptionRowFrame::kInset);
  // Added to the page and not to advancedSyncBlock_, so the note can be seen while that block is
  // hidden.
  rows->addWidget(advancedNote_);
  return page;
}

// Returns null for an option that addRow() was not called for, such as fileComparisonMethod, whose
// choices are kept in choices_.
OptionCheckboxRow* VolumeOptionsSection::row(OptionRow row) const {
  const auto found = rows_.find(row);
  return found == rows_.end() ? nullptr : found->second;
}

// Unlike row(), this does not return null: at() throws std::out_of_range for a method without a
// choice.
ComparisonChoiceRow* VolumeOptionsSection::choiceRow(FileComparisonMethod method) const { return choices_.at(method); }

void VolumeOptionsSection::followHelpLink() {
  // One that opened nothing is said in the window by the model.
  (void)model_->followHelpLink(addressOpener(opener_));
}

void VolumeOptionsSection::askToHideHelpLink() {
  const Confirmation::Question question{
      tr("Learn More"),
      tr("This message won't appear again.\nYou can access this page anytime from the \"Online Help Center\" menu "
         "entry."),
      tr("OK"), tr("Cancel"), false};
  // The answer may arrive after the section and its model are gone. The handler therefore captures
  // neither `this` nor an owning pointer, and an answer that comes too late is dropped.
  std::weak_ptr<VolumeOptionsSectionModel> weak = model_;
  confirmation_.ask(window(), question, [weak](bool confirmed) {
    if (const auto model = weak.lock()) model->answerHideHelpLink(confirmed);
  });
}

// Brings the widgets in line with the model. It runs at the end of construction and after each
// observed change, so it must be repeatable: setBlockShown() ignores a block whose target has not
// changed, and a slide in progress goes on undisturbed.
void VolumeOptionsSection::render() {
  for (const auto& [option, checkbox] : rows_) {
    checkbox->setOn(model_->isOn(option));
    checkbox->setDirty(model_->isChanged(option));
    checkbox->setLast(model_->isLast(option));
  }
  setBlockShown(periodicBlock_, model_->isShown(OptionRow::periodicSyncEnabled));
  setBlockShown(intervalRow_, model_->showsIntervalMenu());
  setBlockShown(advancedSyncBlock_, model_->isShown(OptionRow::fileComparisonMethod));
  const std::optional<std::string> note = model_->advancedTabNote();
  advancedNote_->setText(note ? QString::fromStdString(*note) : QString());
  advancedNote_->setVisible(note.has_value());
  if (remoteBlock_ != nullptr) remoteBlock_->setVisible(model_->isShown(OptionRow::useRemoteStorage));
  comparisonGroup_->setLast(model_->isLast(OptionRow::fileComparisonMethod));

  const auto interval = model_->intervalIndex();
  // An index of -1 leaves the menu blank when the stored interval is not among its entries.
  // setCurrentIndex() does not emit activated(), so nothing is written to the model.
  intervalMenu_->setCurrentIndex(interval ? static_cast<int>(*interval) : -1);
  // The choices belong to no button group, so each is set explicitly, including the ones to
  // uncheck.
  for (const auto& [method, choice] : choices_) choice->setChecked(model_->comparisonMethod() == method);
  renderComparisonHeading();

  const HelpLinkState link = model_->helpLinkState();
  // Hidden removes both the link and the eye, visited shows both, and any other state shows the
  // link alone. Without an available help page the link stays visible but disabled, and its
  // tooltip gives the reason.
  helpLink_->setVisible(link != HelpLinkState::hidden);
  helpLink_->setEnabled(model_->helpLinkAvailable());
  helpLink_->setToolTip(model_->helpLinkAvailable() ? tr("Opens the Help Center in your browser")
                                                    : QString::fromUtf8(HelpPages::kUnavailableReason.data()));
  hideHelpLink_->setVisible(link == HelpLinkState::visited);

  const bool normal = model_->selectedTab.get() == OptionsTab::normal;
  // In an exclusive group, unchecking the checked button has no effect. Going to Advanced, the
  // first call is therefore ignored, and checking the second tab is what unchecks the first.
  normalTab_->setChecked(normal);
  advancedTab_->setChecked(!normal);
  normalPage_->setVisible(normal);
  advancedPage_->setVisible(!normal);
}

// While the method differs from the stored one the result is "<b><i>File comparison method
// *</i></b>", otherwise the same in bold only. The translated parts are escaped before the tags
// are put around them.
void VolumeOptionsSection::renderComparisonHeading() {
  QString line = codeText(tr("File comparison method"));
  if (model_->isChanged(OptionRow::fileComparisonMethod)) {
    line = QStringLiteral("<i>") + line + tr(" *").toHtmlEscaped() + QStringLiteral("</i>");
  }
  comparisonHeading_->setText(QStringLiteral("<b>") + line + QStringLiteral("</b>"));
}

// Shows or hides a block, sliding its maximum height where possible. The target is kept in a
// property on the block because isVisible() cannot stand in for it: a block sliding out is still
// visible, and one on the unselected page is not visible even when it should be shown there.
void VolumeOptionsSection::setBlockShown(QWidget* block, bool shown) {
  const QVariant target = block->property("tolvaneShown");
  if (target.isValid() && target.toBool() == shown) return;
  block->setProperty("tolvaneShown", shown);
  // Stopping a slide before its end does not emit finished(), so its handler will not tidy up;
  // that is done here. The block keeps the height limit it had reached until the code below
  // replaces it.
  if (auto* running = slides_[block]) {
    running->stop();
    running->deleteLater();
    slides_[block] = nullptr;
  }
  // No slide when animations are off, when the section is not on screen, or on a block's first
  // call, which only sets the initial state. Lifting the height limit matters here too, since a
  // slide stopped just above may have left the block clipped.
  if (!animated_ || !isVisible() || !target.isValid()) {
    block->setMaximumHeight(QWIDGETSIZE_MAX);
    block->setVisible(shown);
    return;
  }
  // Slides from (and back to) the top edge: the block is clipped to a growing or shrinking height.
  const int from = block->isVisible() ? block->height() : 0;
  // Wrapped captions make the height depend on the width the block will get: its parent's.
  const int width = block->parentWidget()->width();
  const int natural = block->hasHeightForWidth() ? block->heightForWidth(width) : block->sizeHint().height();
  // A slide that is reversed midway continues from the present height: a block of 100 closing and
  // now at 40 runs from 40 to 100 when shown again.
  const int to = shown ? natural : 0;
  // The limit is set before the block is made visible, so a block that was hidden starts at height
  // 0 and does not appear at full size first.
  block->setMaximumHeight(from);
  block->setVisible(true);
  auto* slide = new QVariantAnimation(this);
  slide->setDuration(kSlideMilliseconds);
  slide->setEasingCurve(QEasingCurve::InOutQuad);
  slide->setStartValue(from);
  slide->setEndValue(to);
  connect(slide, &QVariantAnimation::valueChanged, block,
          [block](const QVariant& value) { block->setMaximumHeight(value.toInt()); });
  // At the end the limit is lifted, so that the block follows its layout again, for example when a
  // caption wraps differently after a resize. A block sliding out is hidden only now, since it had
  // to stay visible while shrinking. deleteLater() is used because the slide is still emitting
  // this signal.
  connect(slide, &QVariantAnimation::finished, this, [this, block, slide, shown] {
    block->setMaximumHeight(QWIDGETSIZE_MAX);
    block->setVisible(shown);
    if (slides_[block] == slide) slides_[block] = nullptr;
    slide->deleteLater();
  });
  slides_[block] = slide;
  slide->start();
}

// Sets the colours that are fixed on individual widgets and would not follow a new palette by
// themselves. It needs the widgets of both pages, so the constructor calls it after building them.
// The choice rows are absent because each recolours itself in its own changeEvent().
void VolumeOptionsSection::applyColours() {
  const QPalette& base = palette();
  hideHelpLink_->setIcon(Theme::symbol("eye.slash", Theme::secondary(base)));
  setTextColour(intervalCaption_, Theme::secondary(base), QPalette::ButtonText);
  setTextColour(advancedNote_, Theme::secondary(base), QPalette::ButtonText);
  setTextColour(comparisonHeading_, Theme::primary(base), QPalette::ButtonText);
}

void VolumeOptionsSection::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) applyColours();
  QWidget::changeEvent(event);
}

}  // namespace tolvane::app
