/*
 * Builds the detail screen of one volume and ties it to a VolumeDetailScreenModel. A single
 * VolumeOptionsViewModel is handed to the screen model and to the header, capacity and options
 * models, so the sections all work on the same editor. The footer's buttons and keys call into the
 * model, and its observed properties come back through render(), presentAlert() and the pane's
 * signals. Runtime changes are pushed from the store into both the model and the header. Observers
 * are connected before the model starts and cut before the members they use go away.
 */
#include "app/ui/VolumeDetailScreen.h"

#include "app/state/AppPreferences.h"
#include "app/state/VolumeApplyServices.h"
#include "app/state/VolumeCapacitySectionModel.h"
#include "app/state/VolumeDetailHeaderModel.h"
#include "app/state/VolumeDetailScreenModel.h"
#include "app/state/VolumeOptionsSectionModel.h"
#include "app/state/VolumeOptionsViewModel.h"
#include "app/state/VolumeStore.h"
#include "app/ui/Confirmation.h"
#include "app/ui/FittingScrollArea.h"
#include "app/ui/RemoteStorageBlock.h"
#include "app/ui/UrlOpener.h"
#include "app/ui/VolumeCapacitySection.h"
#include "app/ui/VolumeDetailFooter.h"
#include "app/ui/VolumeDetailHeader.h"
#include "app/ui/VolumeOptionsSection.h"
#include "app/ui/VolumeStatusBadge.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>

namespace tolvane::app {
namespace {

constexpr qreal kLockedOpacity = 0.6;

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  return line;
}

// Whether a stored volume's remote has this name (never removed by the editor).
std::function<bool(const std::string&)> remoteNameInUse(std::weak_ptr<VolumeStore> store) {
  // The store is held weakly, so the callback does not prolong its life; once the store is gone,
  // no name counts as in use.
  return [store = std::move(store)](const std::string& name) {
    const auto volumes = store.lock();
    if (!volumes) return false;
    for (const Volume& volume : volumes->volumes()) {
      if (volume.options.remoteStorage && volume.options.remoteStorage->remoteName == name) return true;
    }
    return false;
  };
}

// The volume with this identifier as the store holds it now.
std::function<std::optional<Volume>(const Uuid&)> storedVolumeIn(std::weak_ptr<VolumeStore> store) {
  // Looks the volume up at each call instead of keeping a copy, so the caller gets what is stored
  // at that moment. An empty result means that either the store or the volume is gone.
  return [store = std::move(store)](const Uuid& id) -> std::optional<Volume> {
    const auto volumes = store.lock();
    if (!volumes) return std::nullopt;
    for (const Volume& volume : volumes->volumes()) {
      if (volume.id() == id) return volume;
    }
    return std::nullopt;
  };
}

// The condition groups as (no modifier or keypad) ? key test : false. Enter on the number pad
// carries KeypadModifier and so counts, while Shift+Return or Ctrl+Return does not.
bool isFooterKey(const QKeyEvent& key) {
  return key.modifiers() == Qt::NoModifier || key.modifiers() == Qt::KeypadModifier
             ? key.key() == Qt::Key_Escape || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter
             : false;
}

}  // namespace

// Members are initialised in the order of their declaration, context_ first, so the later ones
// must read context_ and not the parameter, which has been moved from.
VolumeDetailScreen::VolumeDetailScreen(std::shared_ptr<const UiContext> context, VolumeDetailContext pane,
                                       QWidget* parent)
    : VolumeDetailPane(parent),
      context_(std::move(context)),
      runtimeStore_(context_->runtimeStore),
      urlOpener_(context_->urlOpener ? context_->urlOpener : std::make_shared<DesktopUrlOpener>()),
      confirmation_(context_->confirmation ? context_->confirmation : std::make_shared<MessageBoxConfirmation>()) {
  // Both are dereferenced further down, so a context lacking either one ends here, before any
  // child widget is built.
  if (!runtimeStore_ || !context_->preferences) {
    throw std::invalid_argument("the detail screen needs the runtime store and the preferences");
  }
  setObjectName(QStringLiteral("volume-detail"));
  // Refers into the by-value parameter, which lives until the constructor returns; only the names
  // and the handler are moved out of it, so the volume stays intact.
  const Volume& volume = pane.volume;
  const std::weak_ptr<VolumeStore> store = context_->store;
  auto editor = std::make_shared<VolumeOptionsViewModel>(
      VolumeOptionsViewModel::Dependencies{.executor = &context_->executor,
                                           .provisioning = context_->remoteProvisioning,
                                           .providers = context_->providers,
                                           .remoteNameInUse = remoteNameInUse(store)},
      volume);
  model_ = std::make_shared<VolumeDetailScreenModel>(
      editor,
      VolumeApplyServices::from(context_->executor, context_->useCases, context_->remoteProvisioning, *runtimeStore_,
                                storedVolumeIn(store)),
      volume, runtimeStore_->runtime(volume.id()));
  model_->setExistingNames(std::move(pane.existingNames));
  model_->setOnUpdate(std::move(pane.onUpdate));

  auto headerModel = std::make_shared<VolumeDetailHeaderModel>(editor, context_->errorAlerts);
  auto capacityModel =
      std::make_shared<VolumeCapacitySectionModel>(editor, context_->physicalMemoryBytes, context_->localeName);
  auto optionsModel =
      std::make_shared<VolumeOptionsSectionModel>(editor, *context_->preferences, context_->syncHelpAddress,
                                                  context_->errorAlerts);
  model_->attachCapacitySection(capacityModel);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Scroll area and footer share this one child, so a single setEnabled() and a single opacity
  // effect in render() cover them both.
  column_ = new QWidget(this);
  column_->setObjectName(QStringLiteral("volume-detail-column"));
  outer->addWidget(column_);
  auto* columnLayout = new QVBoxLayout(column_);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);

  scroll_ = new FittingScrollArea(column_);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll_);
  content->setObjectName(QStringLiteral("volume-detail-content"));
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(20, 20, 20, 20);
  stack->setSpacing(14);
  header_ = new VolumeDetailHeader(headerModel, *urlOpener_, 20, content);
  // The badge is put in before the runtime is set, so that the first state reaches it too.
  header_->setStatusBadge(new VolumeStatusBadge);
  header_->setRuntime(model_->runtime());
  capacity_ = new VolumeCapacitySection(capacityModel, content);
  options_ = new VolumeOptionsSection(optionsModel, *urlOpener_, *confirmation_, content);
  stack->addWidget(header_);
  stack->addWidget(divider(content));
  stack->addWidget(capacity_);
  stack->addWidget(divider(content));
  stack->addWidget(options_);
  stack->addStretch(1);
  scroll_->setContent(content);
  // The stretch of 1 gives all spare height to the scroll area; the footer keeps its own height at
  // the bottom and does not scroll away.
  columnLayout->addWidget(scroll_, 1);

  footer_ = new VolumeDetailFooter(column_);
  columnLayout->addWidget(footer_);
  // The column paints its own background, so the dimmed picture fades the content towards the
  // window's colour rather than towards whatever the effect's buffer starts with.
  column_->setAutoFillBackground(true);
  // The column owns the effect once it is set; dimming_ is kept to change the opacity later.
  dimming_ = new QGraphicsOpacityEffect(column_);
  dimming_->setOpacity(1.0);
  column_->setGraphicsEffect(dimming_);

  connect(footer_, &VolumeDetailFooter::applyRequested, this, [this] { model_->requestApply(); });
  connect(footer_, &VolumeDetailFooter::discardRequested, this, [this] { model_->discard(); });
  // The footer's keys, for the whole screen; the controls that use them themselves get them first
  // (the name field claims them while renaming, the rest through the filter below).
  auto* discardKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Limits the key to when the focus is inside this screen, so Escape pressed elsewhere in the
  // window does not discard.
  discardKey->setContext(Qt::WidgetWithChildrenShortcut);
  // Goes through the button and not straight to the model: click() does nothing on a disabled
  // button, so the key obeys the footer's state and the lock.
  connect(discardKey, &QShortcut::activated, footer_->discardButton(), &QPushButton::click);
  // Qt has separate codes for the main Return key and the keypad's Enter, so each needs its own
  // shortcut.
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* applyKey = new QShortcut(QKeySequence(key), this);
    applyKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(applyKey, &QShortcut::activated, footer_->applyButton(), &QPushButton::click);
  }
  // Key events go to whichever widget has the focus, perhaps a field deep in the form or in the
  // popover, so the filter sits on the application. It therefore sees other widgets' events as
  // well and must pass on whatever it does not claim.
  qApp->installEventFilter(this);

  connections_.push_back(model_->screen.observe([this](const DetailScreenState&) { render(); }));
  connections_.push_back(model_->alert.observe([this](const std::optional<DetailAlert>&) { presentAlert(); }));
  connections_.push_back(model_->isDirty.observe([this](bool dirty) { Q_EMIT dirtyChanged(dirty); }));
  connections_.push_back(
      model_->currentDraft.observe([this](const std::optional<Volume>& draft) { Q_EMIT draftChanged(draft); }));
  connections_.push_back(model_->pendingRemoteConfiguration.observe(
      [this](const std::optional<RemoteVolumeConfiguration>& pending) { Q_EMIT pendingRemoteChanged(pending); }));
  runtimeObservation_ = runtimeStore_->observe([this](VolumeRuntimeStore::Change change) {
    // Whichever volume the change was about, this screen's own state is read afresh from the store
    // and given to model and header alike.
    if (change != VolumeRuntimeStore::Change::didChange) return;
    const VolumeRuntime runtime = runtimeStore_->runtime(model_->storedVolume().id());
    model_->setRuntime(runtime);
    header_->setRuntime(runtime);
  });

  // Started after the observers are connected, so whatever the model publishes while starting is
  // seen. The render() after it draws the first state even if nothing was published.
  model_->start();
  render();
}

VolumeDetailScreen::~VolumeDetailScreen() {
  // An apply still running keeps the model; it must not call into this view any more.
  qApp->removeEventFilter(this);
  // The child widgets are deleted by the base class, after this class's members are gone. Filter
  // and observers are cut here, while the model and the section pointers can still be used.
  runtimeObservation_.cancel();
  connections_.clear();
}

void VolumeDetailScreen::volumeChanged(const Volume& stored) {
  model_->setStoredVolume(stored);
  header_->setRuntime(model_->runtime());
}

void VolumeDetailScreen::existingNamesChanged(const std::vector<std::string>& names) {
  model_->setExistingNames(names);
}

// The counter is raised before it is passed on, so the first discard sends 1 and the second 2, and
// no two requests look alike to the model.
void VolumeDetailScreen::resetToCommitted() { model_->setGuardDiscardToken(++guardDiscardToken_); }

DetailPaneView VolumeDetailScreen::view() const {
  const bool advanced = options_->model().selectedTab.get() == OptionsTab::advanced;
  return DetailPaneView{.tab = advanced ? 1 : 0, .scroll = scroll_->verticalScrollBar()->value()};
}

void VolumeDetailScreen::restoreView(const DetailPaneView& view) {
  // Any number other than 1 gives the normal tab. The tab is set before the scroll position
  // because it decides how tall the content is.
  options_->model().selectedTab.set(view.tab == 1 ? OptionsTab::advanced : OptionsTab::normal);
  QScrollBar* bar = scroll_->verticalScrollBar();
  pendingScroll_ = view.scroll;
  // The bar clamps setValue() to its range, so a position may take several tries. With 300 saved
  // and a maximum still 0, the value stays 0 and the position stays pending; when the range grows
  // to 450, the next try reaches 300 and ends the wait. setValue() does not emit actionTriggered,
  // so a try does not cancel itself.
  const auto apply = [this, bar] {
    if (!pendingScroll_) return;
    bar->setValue(*pendingScroll_);
    if (bar->value() == *pendingScroll_) pendingScroll_.reset();
  };
  connect(bar, &QScrollBar::rangeChanged, this, apply);
  // The user scrolls first: the old position no longer counts.
  connect(bar, &QScrollBar::actionTriggered, this, [this] { pendingScroll_.reset(); });
  apply();
}

void VolumeDetailScreen::render() {
  const DetailScreenState& state = model_->screen.get();
  column_->setEnabled(!state.locked);
  dimming_->setOpacity(state.locked ? kLockedOpacity : 1.0);
  // As a child of the column the footer is off while the screen is locked, whatever footerEnabled
  // says.
  footer_->setState(state.footerEnabled, QString::fromStdString(state.applyTitle));
}

void VolumeDetailScreen::presentAlert() {
  const std::optional<DetailAlert>& shown = model_->alert.get();
  // The observer also runs when the alert is cleared, and then there is nothing to ask.
  if (!shown) return;
  Confirmation::Question question{.title = QString::fromStdString(shown->title),
                                  .message = QString::fromStdString(shown->message),
                                  .confirmLabel = QString::fromStdString(shown->confirmLabel),
                                  .cancelLabel = QString::fromStdString(shown->cancelLabel),
                                  .isDestructive = shown->kind == DetailAlertKind::replaceRemoteContent};
  // The question uses the committed name, so a rename not yet applied does not show up in it.
  const QString volumeName = QString::fromStdString(model_->editor().committedVolume.get().name());
  // The answer may come after this view is gone (the box belongs to the window).
  confirmation_->askAbout(volumeName, window(), question,
                          [weak = std::weak_ptr<VolumeDetailScreenModel>(model_)](bool confirmed) {
                            if (const auto model = weak.lock()) model->answerAlert(confirmed);
                          });
}

bool VolumeDetailScreen::ownsFooterKeys(QObject* receiver) const {
  auto* widget = qobject_cast<QWidget*>(receiver);
  // An application-wide filter also meets objects that are not widgets, such as windows; they own
  // no keys.
  if (widget == nullptr) return false;
  // A hidden popover claims nothing. The popover is compared by itself as well, because
  // isAncestorOf() is false for the widget itself.
  if (CapacitySizePopover* popover = capacity_->popover();
      popover != nullptr && popover->isVisible() && (widget == popover || popover->isAncestorOf(widget))) {
    return true;
  }
  RemoteStorageBlock* remote = options_->remoteBlock();
  // Within the remote form only the text fields keep the keys; with the focus on one of its
  // buttons, Return still means Apply.
  return remote != nullptr && qobject_cast<QLineEdit*>(widget) != nullptr && remote->isAncestorOf(widget);
}

bool VolumeDetailScreen::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends ShortcutOverride to the focused widget before it tries any shortcut, and accepting it
  // turns the key into an ordinary key press. The type is tested first because the cast to
  // QKeyEvent is valid only for such events.
  if (event->type() == QEvent::ShortcutOverride && isFooterKey(*static_cast<QKeyEvent*>(event)) &&
      ownsFooterKeys(watched)) {
    // The key press then goes to that control instead of Discard or Apply.
    event->accept();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tolvane::app
