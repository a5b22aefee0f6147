/*
 * Builds the main window's toolbar and keeps it in step with the stored label style, the palette
 * and the settings popover. A click on Settings doesn't open the popover directly: the click and
 * the keyboard route both toggle model_, and the observer on showingSettings calls showSettings,
 * which opens or closes it. The popover reports its own closing back to the model. Label choices
 * take a similar detour, since the context menu only writes the preference and the change
 * notification applies it.
 */
#include "app/ui/MainToolbar.h"

#include "app/state/AppDefaults.h"
#include "app/state/HelpPages.h"
#include "app/ui/SettingsPopover.h"
#include "app/ui/Theme.h"
#include "app/ui/UrlOpener.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QEvent>
#include <QMenu>
#include <QToolButton>

namespace tolvane::app {

namespace {

// titleAndIcon leaves the switch and shares the final return, so a value outside the enum also
// gets the text under the icon.
Qt::ToolButtonStyle buttonStyle(ToolbarLabelStyle style) {
  switch (style) {
    case ToolbarLabelStyle::iconOnly: return Qt::ToolButtonIconOnly;
    case ToolbarLabelStyle::titleOnly: return Qt::ToolButtonTextOnly;
    case ToolbarLabelStyle::titleAndIcon: break;
  }
  return Qt::ToolButtonTextUnderIcon;
}

}  // namespace

MainToolbar::MainToolbar(std::shared_ptr<const UiContext> context, std::shared_ptr<SettingsPopoverModel> settings,
                         QWidget* parent)
    : QToolBar(parent), context_(std::move(context)), settingsModel_(std::move(settings)) {
  setObjectName(QStringLiteral("main-toolbar"));
  setWindowTitle(QStringLiteral("Toolbar"));
  setMovable(false);
  setFloatable(false);
  setIconSize(QSize(20, 20));
  // The items sit at the trailing end, where a window's primary actions go.
  auto* spacer = new QWidget(this);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(spacer);

  feedback_ = addAction(qs(MainToolbarModel::kFeedback));
  feedback_->setObjectName(QStringLiteral("toolbar-feedback"));
  // Needs both something to open links with and a page to open; this is decided once, here.
  feedback_->setEnabled(context_->urlOpener != nullptr && context_->links.feedbackSurvey.has_value());
  // Disabled, it says why rather than what it would do.
  feedback_->setToolTip(context_->links.feedbackSurvey ? qs(MainToolbarModel::kFeedbackHelp)
                                                       : qs(MainMenuCommands::kNoFeedbackPage));
  connect(feedback_, &QAction::triggered, this, [this] { openFeedbackPage(*context_); });

  helpCenter_ = addAction(qs(MainToolbarModel::kHelpCenter));
  helpCenter_->setObjectName(QStringLiteral("toolbar-help-center"));
  helpCenter_->setEnabled(context_->urlOpener != nullptr && context_->links.helpCenter.has_value());
  // Disabled for want of a page: it says so, as every help link does.
  helpCenter_->setToolTip(context_->links.helpCenter ? qs(MainToolbarModel::kHelpCenterHelp)
                                                     : qs(HelpPages::kUnavailableReason));
  connect(helpCenter_, &QAction::triggered, this, [this] {
    // The link is optional, so it is tested here before the dereference and not left to the
    // action's enabled state.
    if (context_->links.helpCenter) openLink(*context_, *context_->links.helpCenter, LinkOpening::kHelpPage);
  });

  settings_ = addAction(qs(MainToolbarModel::kSettings));
  settings_->setObjectName(QStringLiteral("toolbar-settings"));
  settings_->setToolTip(qs(MainToolbarModel::kSettingsHelp));
  settings_->setEnabled(settingsModel_ != nullptr);
  connect(settings_, &QAction::triggered, this, [this] { model_.toggleSettings(); });
  connections_.push_back(model_.showingSettings.observe([this](const bool& showing) { showSettings(showing); }));

  for (QAction* action : {feedback_, helpCenter_, settings_}) {
    QWidget* button = widgetForAction(action);
    if (button == nullptr) continue;
    button->setObjectName(action->objectName() + QStringLiteral("-button"));
    // Reached with Tab and pressed with Space, as the window's other buttons are.
    button->setFocusPolicy(Qt::TabFocus);
  }
  refreshIcons();
  applyLabelStyle(context_->defaults ? toolbarLabelStyle(*context_->defaults) : ToolbarLabelStyle::titleAndIcon);
  if (context_->defaults) {
    connections_.push_back(context_->defaults->changed(DefaultsKey::toolbarLabelStyle)
                               .connect([this](const std::optional<nlohmann::json>&) {
                                 // Reads the style again through toolbarLabelStyle, as at startup,
                                 // and ignores the JSON value handed in.
                                 applyLabelStyle(toolbarLabelStyle(*context_->defaults));
                               }));
  }
}

MainToolbar::~MainToolbar() {
  // The connections are dropped before the popover, so its deletion doesn't set off showSettings.
  // The popover is a child widget and would otherwise be deleted by the base class, after model_
  // is gone, while its closing callback still uses model_.
  connections_.clear();
  if (popover_) {
    // Closing it must not reach back into this half-destroyed toolbar.
    delete popover_.data();
  }
}

QToolButton* MainToolbar::settingsButton() const { return qobject_cast<QToolButton*>(widgetForAction(settings_)); }

void MainToolbar::applyLabelStyle(ToolbarLabelStyle style) { setToolButtonStyle(buttonStyle(style)); }

void MainToolbar::toggleSettingsFromKeyboard() {
  if (!settings_->isEnabled()) return;
  // showSettings reads this flag while toggleSettings runs; it is lowered right after, so that a
  // later click isn't taken for the keyboard.
  openingFromKeyboard_ = true;
  model_.toggleSettings();
  openingFromKeyboard_ = false;
}

void MainToolbar::refreshIcons() {
  const QColor color = Theme::primary(palette());
  feedback_->setIcon(Theme::symbol("megaphone", color));
  helpCenter_->setIcon(Theme::symbol("questionmark.circle", color));
  settings_->setIcon(Theme::symbol("gearshape", color));
}

void MainToolbar::changeEvent(QEvent* event) {
  QToolBar::changeEvent(event);
  // The icons are drawn in a palette color, so a switch between light and dark needs new ones.
  if (event->type() == QEvent::PaletteChange) refreshIcons();
}

void MainToolbar::contextMenuEvent(QContextMenuEvent* event) {
  // Without preferences there is nowhere to keep a choice, so no menu opens.
  if (!context_->defaults) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("toolbar-label-style-menu"));
  auto* group = new QActionGroup(&menu);
  const ToolbarLabelStyle current = toolbarLabelStyle(*context_->defaults);
  const std::pair<ToolbarLabelStyle, QString> choices[] = {{ToolbarLabelStyle::titleAndIcon, tr("Icon and Text")},
                                                           {ToolbarLabelStyle::iconOnly, tr("Icon Only")},
                                                           {ToolbarLabelStyle::titleOnly, tr("Text Only")}};
  for (const auto& [style, title] : choices) {
    QAction* choice = menu.addAction(title);
    choice->setCheckable(true);
    choice->setChecked(style == current);
    group->addAction(choice);
    connect(choice, &QAction::triggered, this,
            [this, style = style] { setToolbarLabelStyle(*context_->defaults, style); });
  }
  menu.exec(event->globalPos());
}

void MainToolbar::showSettings(bool showing) {
  if (!showing) {
    // A popover that has closed itself is no longer visible, so its report to the model doesn't
    // close it a second time.
    if (popover_ && popover_->isVisible()) popover_->close();
    return;
  }
  if (!settingsModel_) {
    // Puts the model back to closed; otherwise it would go on saying that the settings are showing
    // with no popover on screen.
    model_.settingsClosed();
    return;
  }
  // popover_ is a QPointer and turns null if the popover is deleted, in which case a new one is
  // built here.
  if (!popover_) {
    popover_ = new SettingsPopover(
        settingsModel_, [this] { model_.settingsClosed(); }, this);
  }
  // From the keyboard: the menu item's shortcut, or Space on the button reached with Tab (a click
  // never gives the button the focus).
  QToolButton* button = settingsButton();
  const bool fromKeyboard = openingFromKeyboard_ || (button != nullptr && button->hasFocus() &&
                                                     window()->testAttribute(Qt::WA_KeyboardFocusChange));
  if (button != nullptr) {
    popover_->popUnder(*button, fromKeyboard);
  } else {
    popover_->popUnder(*this, fromKeyboard);
  }
}

}  // namespace tolvane::app
