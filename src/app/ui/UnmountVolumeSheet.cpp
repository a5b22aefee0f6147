/*
 * Draws the unmount sheet from the controller's state and passes button presses on to the actions
 * object. Nearly every observed change ends in render(), which takes a fresh snapshot, derives the
 * texts from it and updates sections and footer only where they differ. Presses never touch the
 * widgets directly: they go to the actions, and the result comes back through the observers.
 * Visibility follows the same path, so Escape or a window close only makes a request, and the
 * sheet stays until the controller's isPresented turns false.
 */
#include "app/ui/UnmountVolumeSheet.h"

#include "app/state/UnmountAutoQuit.h"
#include "app/state/UnmountSheetActions.h"
#include "app/state/UnmountVolumeController.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/IgnoreHoldersWarningSheet.h"
#include "app/ui/Theme.h"
#include "app/ui/UnmountVolumeSection.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>
#include <QVBoxLayout>

#include <functional>

namespace tolvane::app {
namespace {

constexpr int kFooterHeight = 24;
// Also sets the list and title width: 600 - 2 * 28 = 544 px, so changing the margin changes all of
// them together.
constexpr int kSideMargin = 28;

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setFixedHeight(1);
  // HexArgb keeps the colour's alpha, which the default name() form would drop, turning a
  // translucent line opaque.
  line->setStyleSheet(QStringLiteral("color: %1").arg(Theme::quaternary(parent->palette()).name(QColor::HexArgb)));
  return line;
}

}  // namespace

// The auto-quit helper is built from the members, not the parameters, which are already moved from
// by then; this relies on controller_ and actions_ being declared before autoQuit_. The list
// widget and the footer layout start without a parent and get their owner further down, from
// setWidget() and setLayout().
UnmountVolumeSheet::UnmountVolumeSheet(std::shared_ptr<UnmountVolumeController> controller,
                                       std::shared_ptr<UnmountSheetActions> actions, async::Executor& executor,
                                       QWidget* parent)
    : QDialog(parent),
      controller_(std::move(controller)),
      actions_(std::move(actions)),
      autoQuit_(std::make_unique<UnmountAutoQuit>(executor, controller_, actions_)),
      title_(new QLabel(this)),
      subtitle_(new QLabel(this)),
      scroll_(new QScrollArea(this)),
      list_(new QWidget),
      listLayout_(new QVBoxLayout(list_)),
      status_(new QLabel(this)),
      footer_(new QHBoxLayout),
      warning_(new IgnoreHoldersWarningSheet(
          [this](bool checked) { controller_->ignoreWarningNeverShowAgain.set(checked); },
          [this] { actions_->confirmIgnore(); }, [this] { actions_->cancelIgnore(); }, this)) {
  setObjectName(QStringLiteral("volume-shutdown-sheet"));
  setWindowTitle(tr("Tolvane"));
  setWindowModality(Qt::WindowModal);

  title_->setObjectName(QStringLiteral("volume-shutdown-title"));
  title_->setTextFormat(Qt::PlainText);
  QFont titleFont = Theme::font(TextStyle::title3);
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  subtitle_->setObjectName(QStringLiteral("volume-shutdown-subtitle"));
  subtitle_->setTextFormat(Qt::PlainText);
  subtitle_->setWordWrap(true);
  subtitle_->setFont(Theme::font(TextStyle::subheadline));
  setTextColour(subtitle_, Theme::secondary(palette()), QPalette::ButtonText);
  auto* header = new QVBoxLayout;
  header->setSpacing(6);
  header->addWidget(title_);
  header->addWidget(subtitle_);

  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(0);
  // The stretch stays the last item and takes up spare height, so sections sit at the top.
  // renderSections() inserts by index to stay ahead of it.
  listLayout_->addStretch(1);
  scroll_->setObjectName(QStringLiteral("volume-shutdown-list"));
  scroll_->setWidget(list_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setMaximumHeight(kMaxListHeight);
  // The sheet's width: it is sized to its content, and the list is as wide as the content gets.
  scroll_->setFixedWidth(kWidth - 2 * kSideMargin);
  list_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);

  status_->setObjectName(QStringLiteral("volume-shutdown-status"));
  status_->setTextFormat(Qt::PlainText);
  status_->setFont(Theme::font(TextStyle::caption));
  setTextColour(status_, Theme::secondary(palette()), QPalette::ButtonText);
  footer_->setContentsMargins(0, 0, 0, 0);
  footer_->setSpacing(12);
  footer_->addWidget(status_);
  footer_->addStretch(1);
  auto* footerBox = new QWidget(this);
  // A fixed height keeps the sheet from jumping when the footer's buttons change or there are
  // none.
  footerBox->setFixedHeight(kFooterHeight);
  footerBox->setLayout(footer_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kSideMargin, 20, kSideMargin, 20);
  column->setSpacing(0);
  // The dialog always takes the layout's size hint: it grows and shrinks with the list and
  // subtitle, and the user cannot resize it.
  column->setSizeConstraint(QLayout::SetFixedSize);
  column->addLayout(header);
  column->addSpacing(16);
  column->addWidget(scroll_);
  column->addSpacing(20);
  column->addWidget(footerBox);

  // The first drawing is done by hand, as the observers are there for later changes.
  // followPresentation() comes last because it may open the sheet, which should have its content
  // and size by then.
  observeController();
  render();
  followWarning();
  followPresentation();
}

UnmountVolumeSheet::~UnmountVolumeSheet() {
  // The observers call into the widgets: gone first.
  rowConnections_.clear();
  controllerConnections_.clear();
}

void UnmountVolumeSheet::observeController() {
  auto redraw = [this](const auto&) { render(); };
  controllerConnections_.push_back(controller_->phase.observe(redraw));
  controllerConnections_.push_back(controller_->mode.observe(redraw));
  // A new list can hold other row objects, so the per-row observers are renewed before drawing;
  // otherwise later changes inside a new row would go unseen.
  controllerConnections_.push_back(controller_->rows.observe([this](const auto&) {
    observeRows();
    render();
  }));
  controllerConnections_.push_back(controller_->busyRows.observe([this](const auto&) {
    observeRows();
    render();
  }));
  controllerConnections_.push_back(controller_->isPresented.observe([this](bool) { followPresentation(); }));
  controllerConnections_.push_back(controller_->ignoreWarningPresented.observe([this](bool) { followWarning(); }));
  // The flag travels both ways: the warning's own callback writes it to the controller, and this
  // carries changes made elsewhere back to the warning.
  controllerConnections_.push_back(
      controller_->ignoreWarningNeverShowAgain.observe([this](bool checked) { warning_->setNeverShowAgain(checked); }));
  observeRows();
}

// Watches the fields inside each row and busy holder, which the list observers do not report. It
// can run any number of times: dropping the old connections first keeps a row from redrawing the
// sheet twice per change. Null entries are skipped.
void UnmountVolumeSheet::observeRows() {
  rowConnections_.clear();
  auto redraw = [this](const auto&) { render(); };
  for (const auto& row : controller_->rows.get()) {
    if (row) rowConnections_.push_back(row->phase.observe(redraw));
  }
  for (const auto& holder : controller_->busyRows.get()) {
    if (!holder) continue;
    rowConnections_.push_back(holder->state.observe(redraw));
    rowConnections_.push_back(holder->holder.observe(redraw));
    rowConnections_.push_back(holder->isIgnored.observe(redraw));
  }
}

// Safe to call for any change, however small, because the costly parts compare before they
// rebuild: sections by volume id, the footer by its button list.
void UnmountVolumeSheet::render() {
  const UnmountSheetSnapshot snapshot = UnmountSheetSnapshot::of(*controller_);
  // The title names the volume ejected: a long name loses its end, as in the sidebar, rather than
  // widening the sheet beyond its window.
  const QString title = qs(UnmountSheetPresentation::title(snapshot));
  // The name tells fittedToLine() which part of the title may be shortened; with no rows it is
  // empty.
  const QString name = snapshot.rows.empty() ? QString() : qs(snapshot.rows.front().volumeName);
  const QString shownTitle = fittedToLine(title, name, title_->fontMetrics(), kWidth - 2 * kSideMargin);
  title_->setText(shownTitle);
  // The tooltip appears only when the title was cut. Converting it escapes characters such as < in
  // a volume name, which a tooltip could otherwise read as markup, and lets a long title wrap.
  title_->setToolTip(shownTitle == title ? QString() : Qt::convertFromPlainText(title, Qt::WhiteSpaceNormal));
  const QString subtitle = qs(UnmountSheetPresentation::subtitle(snapshot));
  subtitle_->setText(subtitle);
  subtitle_->setVisible(!subtitle.isEmpty());
  status_->setText(qs(UnmountSheetPresentation::statusText(snapshot)));
  renderSections(snapshot);
  renderFooter(snapshot);
}

// Widgets are rebuilt only when the volumes or their order change; otherwise the existing sections
// just get new data, which keeps their running bars and spinners going.
void UnmountVolumeSheet::renderSections(const UnmountSheetSnapshot& snapshot) {
  const std::vector<UnmountSectionPresentation> presentations = UnmountSheetPresentation::sections(snapshot);
  std::vector<Uuid> ids;
  for (const auto& presentation : presentations) ids.push_back(presentation.volumeID);
  if (ids != sectionIDs_) {
    for (QWidget* old : sections_) {
      // Hidden at once so the layout gives it no space, but deleted later, since this call may
      // come from a button inside that very section.
      old->hide();
      old->deleteLater();
    }
    for (QWidget* old : dividers_) {
      old->hide();
      old->deleteLater();
    }
    sections_.clear();
    dividers_.clear();
    // Section callbacks hold the actions weakly, so a section never keeps them alive, and a click
    // after they are gone does nothing.
    const std::weak_ptr<UnmountSheetActions> weak = actions_;
    auto forward = [weak](void (UnmountSheetActions::*action)(const std::string&)) {
      return [weak, action](const std::string& rowID) {
        if (const auto actions = weak.lock()) ((*actions).*action)(rowID);
      };
    };
    // Counts layout positions, not volumes. Three volumes give section 0, divider 1, section 2,
    // divider 3, section 4, all ahead of the stretch.
    int at = 0;
    for (std::size_t i = 0; i < presentations.size(); ++i) {
      if (i > 0) {
        QFrame* line = divider(list_);
        dividers_.push_back(line);
        listLayout_->insertWidget(at++, line);
      }
      auto* section = new UnmountVolumeSection(forward(&UnmountSheetActions::quitHolder),
                                               forward(&UnmountSheetActions::forceQuitHolder),
                                               forward(&UnmountSheetActions::ignoreHolder), list_);
      sections_.push_back(section);
      listLayout_->insertWidget(at++, section);
    }
    sectionIDs_ = std::move(ids);
  }
  // The index is valid because sections_ has one entry per id and the ids match the presentations
  // by now.
  for (std::size_t i = 0; i < presentations.size(); ++i) sections_[i]->apply(presentations[i]);
  fitList();
}

void UnmountVolumeSheet::fitList() {
  // Sections may have just changed, so the layout is brought up to date before its size hint is
  // read. A content height of 200 gives a 200 px list without a scroll bar; 500 gives 360 px with
  // one; exactly 360 still needs none.
  listLayout_->activate();
  const int content = list_->sizeHint().height();
  scroll_->setFixedHeight(std::min(content, kMaxListHeight));
  scroll_->setVerticalScrollBarPolicy(content > kMaxListHeight ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void UnmountVolumeSheet::renderFooter(const UnmountSheetSnapshot& snapshot) {
  const std::vector<UnmountFooterButton> footer = UnmountSheetPresentation::footer(snapshot);
  // Keeps the buttons, with their focus and pressed state, through redraws that leave the footer
  // unchanged.
  if (footer == footerShown_ && buttons_.size() == footer.size()) return;
  // The old buttons go with their connections; later, as one of them may be in its click handler.
  for (QPushButton* old : buttons_) {
    old->disconnect(this);
    old->setEnabled(false);
    old->hide();
    footer_->removeWidget(old);
    old->deleteLater();
  }
  buttons_.clear();
  footerShown_ = footer;
  for (const UnmountFooterButton& entry : footer) {
    auto* button = new QPushButton(qs(entry.label), this);
    button->setObjectName(qs(entry.objectName));
    button->setEnabled(entry.enabled);
    // Buttons in a dialog are auto-default, so a focused one would take Return; only the entry
    // marked as default action should have it.
    button->setAutoDefault(false);
    button->setDefault(entry.key == UnmountFooterButton::Key::defaultAction);
    if (entry.action == UnmountFooterAction::quitAll) button->setToolTip(qs(std::string(UnmountSheetPresentation::kQuitAllHelp)));
    if (entry.role == UnmountFooterButton::Role::destructive) {
      setTextColour(button, Theme::system(SystemColor::red, palette()), QPalette::ButtonText);
    }
    // Copied out because the lambda outlives the local footer list that entry refers to.
    const UnmountFooterAction action = entry.action;
    connect(button, &QPushButton::clicked, this, [this, action] { press(action); });
    footer_->addWidget(button);
    buttons_.push_back(button);
  }
}

void UnmountVolumeSheet::press(UnmountFooterAction action) {
  switch (action) {
    case UnmountFooterAction::cancel: actions_->cancel(); return;
    case UnmountFooterAction::quitAll:
      // Read now: each quit changes the rows the next one is looked up in.
      for (const std::string& id : UnmountSheetPresentation::quitAllTargets(UnmountSheetSnapshot::of(*controller_))) {
        actions_->quitHolder(id);
      }
      return;
    case UnmountFooterAction::ignore: actions_->requestIgnore(UnmountIgnoreScope::allOpenHolders()); return;
    case UnmountFooterAction::quitAnyway: actions_->quit(); return;
    case UnmountFooterAction::stay: actions_->stay(); return;
    case UnmountFooterAction::close: actions_->reset(true); return;
  }
}

void UnmountVolumeSheet::followPresentation() {
  if (controller_->isPresented.get()) {
    // The check makes repeated notifications harmless. open() shows the sheet without blocking, so
    // control returns to the observer.
    if (!isVisible()) open();
    return;
  }
  // The controller's own hide: no cancel.
  if (isVisible()) hide();
}

void UnmountVolumeSheet::followWarning() {
  warning_->setNeverShowAgain(controller_->ignoreWarningNeverShowAgain.get());
  if (controller_->ignoreWarningPresented.get()) {
    // The warning opens only over a visible sheet; showEvent() calls this again to catch one that
    // had to wait.
    if (!warning_->isVisible() && isVisible()) warning_->open();
    return;
  }
  if (warning_->isVisible()) warning_->hide();
}

void UnmountVolumeSheet::reject() {
  // The base reject() is not called, as it would hide the dialog without the controller knowing.
  if (UnmountSheetPresentation::showsCancel(UnmountSheetSnapshot::of(*controller_))) actions_->cancel();
}

void UnmountVolumeSheet::closeEvent(QCloseEvent* event) {
  // Dismissed by the user: the controller decides whether the sheet goes.
  event->ignore();
  // The base handler is skipped, since it would call reject() and could ask for the cancel twice.
  actions_->cancel();
}

void UnmountVolumeSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The auto-quit helper is told of each show and hide, whichever path caused it.
  autoQuit_->setSheetShown(true);
  // A warning raised while the sheet was hidden waits for it.
  followWarning();
}

void UnmountVolumeSheet::hideEvent(QHideEvent* event) {
  autoQuit_->setSheetShown(false);
  QDialog::hideEvent(event);
}

}  // namespace tolvane::app
