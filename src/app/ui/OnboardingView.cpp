/*
 * Guides the user through two setup steps and shows how far each has come. The constructor builds
 * the widgets and watches the permission controller's values; each change runs render(), which
 * gathers the current values, lets OnboardingPresentation decide what they mean and applies the
 * result to badges, buttons and texts. The buttons do not change the view directly: they start
 * work or set a value on the controller, and the outcome returns through the watched values.
 * Wrapped step texts have a fixed width, and their heights are set when the view is shown and when
 * the helper note changes.
 */
#include "app/ui/OnboardingView.h"

#include "app/state/AppSurfaces.h"
#include "app/state/OnboardingPresentation.h"
#include "app/state/PermissionStatusController.h"
#include "app/ui/Spinner.h"
#include "app/ui/Theme.h"

#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>

namespace tolvane::app {

namespace {

// The insets, the badge and its gap also determine the width of the step texts below: kWidth less
// 2 * 24 + 28 + 14, which is 90 px.
constexpr int kInset = 24;
constexpr int kBadgeSide = 28;
constexpr int kStepSpacing = 16;
constexpr int kStepInset = 20;
constexpr int kBadgeGap = 14;
// The steps' texts wrap at a known width, so each gets the height of all its lines.
constexpr int kStepTextWidth = OnboardingView::kWidth - 2 * kInset - kBadgeSide - kBadgeGap;

QLabel* wrappedText(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(Theme::font(style));
  QPalette palette = label->palette();
  // The colour is worked out once, when the label is made, and stored in the label's own palette.
  palette.setColor(QPalette::WindowText, Theme::secondary(palette));
  label->setPalette(palette);
  return label;
}

QLabel* symbolLabel(std::string_view name, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  // The colour becomes part of the pixmap, so a later change of palette does not recolour the
  // symbol.
  label->setPixmap(Theme::symbol(name, color).pixmap(kBadgeSide, kBadgeSide));
  return label;
}

QString badgeName(StepBadge badge) {
  switch (badge) {
    case StepBadge::ready: return QStringLiteral("ready");
    case StepBadge::refreshing: return QStringLiteral("refreshing");
    case StepBadge::waiting: return QStringLiteral("waiting");
  }
  // Reached only by a value outside the three badges.
  return {};
}

// A tooltip shown at the time still held the old text (a reason that no longer holds): the shown
// one follows the change, or goes when the button has none any more.
void setLiveToolTip(QWidget& widget, const QString& text) {
  const QString old = widget.toolTip();
  if (old == text) return;
  widget.setToolTip(text);
  // The application shows one tooltip at a time, and it is taken for this widget's when its text
  // equals the old one. If another text is showing, it is left alone and the new text waits for
  // the next hover.
  if (!QToolTip::isVisible() || QToolTip::text() != old) return;
  if (text.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(QCursor::pos(), text, &widget);
  }
}

}  // namespace

// One step: its badge (three faces) beside its heading and content.
struct OnboardingView::Step {
  // The widget tree owns the badge; the step only points to it.
  QStackedWidget* badge = nullptr;
  StepBadge state = StepBadge::waiting;

  void show(StepBadge next) {
    // Kept beside the widget for helperBadgeState() and accessBadgeState(), which report it by
    // name.
    state = next;
    // The enum's value is used as the page number, so makeStep() has to add the pages in the order
    // of the enum.
    badge->setCurrentIndex(static_cast<int>(next));
  }
};

OnboardingView::OnboardingView(std::shared_ptr<const AppContext> context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
  setObjectName(QStringLiteral("onboarding-view"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(this);
  column->setFixedWidth(kWidth);
  // Centred by stretches, not by alignment: an aligned widget gets its size hint, which does not
  // know the height its wrapped texts take at the fixed width.
  auto* middle = new QHBoxLayout;
  middle->addStretch(1);
  middle->addWidget(column);
  middle->addStretch(1);
  outer->addStretch(1);
  outer->addLayout(middle);
  outer->addStretch(1);

  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(kInset, kInset, kInset, kInset);
  layout->setSpacing(0);

  auto* header = new QVBoxLayout;
  header->setSpacing(6);
  auto* title = new QLabel(qs(OnboardingTexts::title), column);
  QFont titleFont = Theme::font(TextStyle::title2);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  header->addWidget(title);
  header->addWidget(wrappedText(qs(OnboardingTexts::subtitle), TextStyle::subheadline, column));
  layout->addLayout(header);

  auto* steps = new QVBoxLayout;
  steps->setSpacing(kStepSpacing);
  steps->setContentsMargins(0, kStepInset, 0, kStepInset);

  // The display name the desktop knows the app by.
  const QString displayName = QGuiApplication::applicationDisplayName();
  helperText_ = wrappedText(QString::fromStdString(OnboardingTexts::helperStepText(displayName.toStdString())),
                            TextStyle::callout, column);
  // Selectable: it may hold a command to copy into a terminal.
  helperNote_ = wrappedText(QString(), TextStyle::callout, column);
  helperNote_->setObjectName(QStringLiteral("onboarding-helper-note"));
  helperNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The note starts out empty; renderHelperNote() shows it once there is something to say.
  helperNote_->hide();
  auto* helperButtons = new QWidget(column);
  auto* helperRow = new QHBoxLayout(helperButtons);
  helperRow->setContentsMargins(0, 0, 0, 0);
  enableHelper_ = new QPushButton(qs(OnboardingTexts::enableHelperButton), helperButtons);
  enableHelper_->setObjectName(QStringLiteral("onboarding-enable-helper-button"));
  helperRow->addWidget(enableHelper_);
  helperRow->addStretch(1);
  // makeStep() also records both texts for the height pass in showEvent(). While the note is
  // empty, its height there is 0.
  helperStep_ = makeStep(steps, 1, OnboardingTexts::helperStepTitle, {helperText_, helperNote_}, helperButtons);

  auto* divider = new QFrame(column);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  steps->addWidget(divider);

  auto* accessButtons = new QWidget(column);
  auto* accessRow = new QHBoxLayout(accessButtons);
  accessRow->setContentsMargins(0, 0, 0, 0);
  accessRow->setSpacing(8);
  openHelp_ = new QPushButton(qs(OnboardingTexts::openHelpButton), accessButtons);
  openHelp_->setObjectName(QStringLiteral("onboarding-open-help-button"));
  override_ = new QPushButton(qs(OnboardingTexts::overrideButton), accessButtons);
  override_->setObjectName(QStringLiteral("onboarding-override-button"));
  override_->setToolTip(qs(OnboardingTexts::overrideTooltip));
  accessRow->addWidget(openHelp_);
  accessRow->addWidget(override_);
  accessRow->addStretch(1);
  accessStep_ = makeStep(steps, 2, OnboardingTexts::accessStepTitle,
                         {wrappedText(qs(OnboardingTexts::accessStepText), TextStyle::callout, column)}, accessButtons);
  layout->addLayout(steps);
  layout->addStretch(1);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(0, 8, 0, 0);
  // The button is created with its word because its minimum width is measured from it; measured
  // with the text emptied, it would come out narrower.
  recheck_ = new QPushButton(qs(OnboardingTexts::recheckButton), column);
  recheck_->setObjectName(QStringLiteral("onboarding-recheck-button"));
  // The same width with the word or the spinner.
  recheck_->setMinimumWidth(recheck_->sizeHint().width());
  // A layout inside the button centres the spinner on its face. render() empties the text while
  // the spinner shows, so the two do not overlap.
  auto* recheckFace = new QHBoxLayout(recheck_);
  recheckFace->setContentsMargins(0, 0, 0, 0);
  recheckSpinner_ = new Spinner(14, recheck_);
  recheckSpinner_->hide();
  recheckFace->addWidget(recheckSpinner_, 0, Qt::AlignCenter);
  footer->addWidget(recheck_);
  footer->addStretch(1);
  footer_ = wrappedText(QString(), TextStyle::caption, column);
  // The footer is a single line beside the button, so the wrapping set by wrappedText() is turned
  // off again.
  footer_->setWordWrap(false);
  footer_->setObjectName(QStringLiteral("onboarding-footer"));
  footer->addWidget(footer_);
  layout->addLayout(footer);

  connect(enableHelper_, &QPushButton::clicked, this, [this] {
    // The task captures this copy and not the view, so it can go on after the view has been
    // closed.
    const auto permissions = context_->permissions;
    if (!permissions) return;
    // Enables the unit behind the administrator's prompt, then refreshes.
    auto enable = [permissions] { return permissions->openLoginItemsSettings(); };
    async::spawn(context_->executor, enable);
  });
  connect(openHelp_, &QPushButton::clicked, this, [this] {
    // Asked again at the click, since the button's enabled state only reflects the answer at the
    // last render.
    if (context_->canOpenRootAccessHelp()) context_->surfaces->openRootAccessHelp();
  });
  // Setting the value is enough to update the page: it is one of the values watched below, so its
  // observer runs render().
  connect(override_, &QPushButton::clicked, this, [this] {
    // No probe runs: the user vouches for the access.
    if (context_->permissions) context_->permissions->userOverrodeFDA.set(true);
  });
  connect(recheck_, &QPushButton::clicked, this, [this] { refresh(); });

  if (const auto& permissions = context_->permissions) {
    // One handler serves all five values and ignores which of them changed, because render() reads
    // them all anew. The order in which changes arrive therefore does not matter.
    auto redraw = [this](const auto&) { render(); };
    connections_.push_back(permissions->helperStatus.observe(redraw));
    connections_.push_back(permissions->fdaGranted.observe(redraw));
    connections_.push_back(permissions->userOverrodeFDA.observe(redraw));
    connections_.push_back(permissions->isRefreshing.observe(redraw));
    connections_.push_back(permissions->registrationProblem.observe(redraw));
  }
  // Needed even without a permission controller, when no observer would ever bring the page into
  // its first state.
  render();
}

// The observers hold a plain pointer to the view and draw into its steps, so they are dropped
// before any member is destroyed.
OnboardingView::~OnboardingView() { connections_.clear(); }

// Builds a row with the badge on the left and heading, texts and buttons on the right, and appends
// it to the column. The caller must keep the returned step, as render() switches the badge through
// it.
std::unique_ptr<OnboardingView::Step> OnboardingView::makeStep(QVBoxLayout* column, int number, std::string_view title,
                                                               const std::vector<QLabel*>& texts, QWidget* buttons) {
  auto step = std::make_unique<Step>();
  auto* row = new QHBoxLayout;
  row->setSpacing(kBadgeGap);

  // Made without a parent: Qt gives the row's widgets one when the constructor adds the layout of
  // the steps to that of the column widget.
  step->badge = new QStackedWidget;
  step->badge->setFixedSize(kBadgeSide, kBadgeSide);
  step->badge->setObjectName(QStringLiteral("onboarding-step-%1-badge").arg(number));
  const QPalette palette = this->palette();
  // In StepBadge order: ready, refreshing, waiting.
  step->badge->addWidget(symbolLabel("checkmark.circle.fill", Theme::system(SystemColor::green, palette), nullptr));
  auto* spinnerHolder = new QWidget;
  auto* spinnerLayout = new QVBoxLayout(spinnerHolder);
  spinnerLayout->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new Spinner(16, spinnerHolder);
  // Runs from the start and is not stopped by this view; it is seen only while the badge shows its
  // page.
  spinner->setRunning(true);
  spinnerLayout->addWidget(spinner, 0, Qt::AlignCenter);
  step->badge->addWidget(spinnerHolder);
  step->badge->addWidget(symbolLabel("circle", Theme::tertiary(palette), nullptr));
  auto* badgeColumn = new QVBoxLayout;
  // The 2 px on top lower the badge a little towards the heading's line, and the stretch below
  // holds it there when the step's text is long.
  badgeColumn->setContentsMargins(0, 2, 0, 0);
  badgeColumn->addWidget(step->badge);
  badgeColumn->addStretch(1);
  row->addLayout(badgeColumn);

  auto* body = new QVBoxLayout;
  body->setSpacing(8);
  auto* heading = new QLabel(QString::fromStdString(OnboardingTexts::stepHeading(number, title)));
  heading->setFont(Theme::font(TextStyle::headline));
  body->addWidget(heading);
  for (QLabel* text : texts) {
    // The same width that fitHeight() measures with; if the two differed, lines would be cut off
    // or leave a gap.
    text->setFixedWidth(kStepTextWidth);
    stepTexts_.push_back(text);
    body->addWidget(text);
  }
  body->addWidget(buttons);
  row->addLayout(body, 1);
  column->addLayout(row);
  return step;
}

void OnboardingView::render() {
  const auto& permissions = context_->permissions;
  // Without a permission controller the inputs keep their defaults, and the page is still drawn.
  OnboardingInputs in;
  if (permissions) {
    // Taken from the same status that is passed on whole below, so the flag and the status agree.
    in.helperEnabled = permissions->helperStatus.get().isReady();
    in.fdaGranted = permissions->fdaGranted.get();
    in.userOverrodeFDA = permissions->userOverrodeFDA.get();
    in.isRefreshing = permissions->isRefreshing.get();
    in.helperStatus = permissions->helperStatus.get();
    in.registrationProblem = permissions->registrationProblem.get();
  }
  // The reason is filled in only while the help cannot be opened; otherwise it keeps its default.
  if (!context_->canOpenRootAccessHelp()) in.helpUnavailableReason = context_->rootAccessHelp.unavailableReason;
  // The rules for badges, buttons and texts are applied in this one call. What follows only copies
  // its result into the widgets, so a change of behaviour belongs there.
  const OnboardingPresentation p = OnboardingPresentation::of(in);
  helperStep_->show(p.helperBadge);
  accessStep_->show(p.accessBadge);
  enableHelper_->setEnabled(p.enableHelperEnabled);
  // The tooltip can change while the pointer rests on the button, for instance when a refresh
  // ends, so it is set through the helper that also updates a visible one.
  setLiveToolTip(*enableHelper_, QString::fromStdString(p.enableHelperToolTip));
  openHelp_->setEnabled(p.openHelpEnabled);
  setLiveToolTip(*openHelp_, QString::fromStdString(p.openHelpToolTip));
  renderHelperNote(p);
  override_->setVisible(p.overrideVisible);
  override_->setEnabled(p.overrideEnabled);
  recheck_->setEnabled(p.recheckEnabled);
  // While a refresh runs the button shows a spinner instead of its word.
  recheck_->setText(p.recheckShowsSpinner ? QString() : qs(OnboardingTexts::recheckButton));
  recheckSpinner_->setVisible(p.recheckShowsSpinner);
  recheckSpinner_->setRunning(p.recheckShowsSpinner);
  footer_->setText(qs(p.footer));
}

void OnboardingView::renderHelperNote(const OnboardingPresentation& p) {
  const QString note = QString::fromStdString(p.helperNote);
  QPalette palette = helperNote_->palette();
  palette.setColor(QPalette::WindowText, p.helperNoteIsProblem ? Theme::system(SystemColor::red, this->palette())
                                                               : Theme::secondary(this->palette()));
  // Set before the early return below, because the same text can turn from a plain note into a
  // problem and must then change colour.
  helperNote_->setPalette(palette);
  // isVisibleTo() tells whether the note would show if the view did. isVisible() is false for as
  // long as the view itself is hidden, so it would not match a note that is already set up.
  if (note == helperNote_->text() && helperNote_->isVisibleTo(this) == !note.isEmpty()) return;
  helperNote_->setText(note);
  helperNote_->setVisible(!note.isEmpty());
  // The label's height is fixed, so it has to be measured again for the new text; a note that grew
  // from one line to three would lose two of them.
  fitHeight(helperNote_);
}

void OnboardingView::fitHeight(QLabel* text) {
  // The style can still change the font until the label is polished, and a height measured before
  // that could be wrong.
  text->ensurePolished();
  // An empty text gets no height at all, where the label would otherwise still reserve some.
  text->setFixedHeight(text->text().isEmpty() ? 0 : text->heightForWidth(kStepTextWidth));
}

void OnboardingView::showEvent(QShowEvent* event) {
  // Once polished, each step's text gets the height of all its lines.
  for (QLabel* text : stepTexts_) fitHeight(text);
  QWidget::showEvent(event);
  // Runs on each show event, so the status is brought up to date whenever the user returns to the
  // page.
  refresh();
}

// Starts the refresh and returns without waiting. The results arrive through the watched values,
// and isRefreshing among them drives the spinner on the button.
void OnboardingView::refresh() {
  const auto permissions = context_->permissions;
  if (!permissions) return;
  // The task holds its own copy of the controller pointer and does not use the view, which may be
  // gone before it ends.
  auto run = [permissions] { return permissions->refresh(); };
  async::spawn(context_->executor, run);
}

// Gives the state from the last render(); the constructor already ran one, so there is a state
// from the beginning.
QString OnboardingView::helperBadgeState() const { return badgeName(helperStep_->state); }

QString OnboardingView::accessBadgeState() const { return badgeName(accessStep_->state); }

}  // namespace tolvane::app
