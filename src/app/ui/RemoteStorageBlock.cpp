/*
 * Shows a switch for remote storage and, while it is on, either a summary of the configuration in
 * effect or a form to set one up. The view model holds the state: controls write to its observable
 * values or call its actions, and the observers run render, which copies the state back into the
 * widgets. The constructor builds both pages before it registers the observers and calls
 * applyColours and render, because these use the pages' widgets without null checks.
 */
#include "app/ui/RemoteStorageBlock.h"

#include "app/state/VolumeOptionsViewModel.h"

#include "app/state/RemoteFormValues.h"
#include "app/ui/HoverButton.h"
#include "app/ui/OptionCheckboxRow.h"
#include "app/ui/OptionRowFrame.h"
#include "app/ui/RemoteStorageForm.h"
#include "app/ui/Theme.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvane::app {
namespace {

constexpr int kHeadingPixels = 12;
constexpr double kOutlineOpacity = 0.07;

// The set-up's frame: an option row with a hairline outline around it.
class OutlinedChrome : public OptionRowChrome {
 public:
  // Passing true for the last-row flag drops the separator, as the outline already closes the
  // bottom edge.
  OutlinedChrome(QWidget* content, QWidget* parent) : OptionRowChrome(content, true, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    OptionRowChrome::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // A 1 px pen is centred on its path, so the path is inset by half a pixel. In a row 100 px
    // wide it runs from 0.5 to 99.5 and the stroke covers 0 to 100; without the inset the outer
    // half would be clipped.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.strokePath(outline, QPen(Theme::primary(palette(), kOutlineOpacity), 1.0));
  }
};

// Font and text are left to renderHeading, since both depend on whether the configuration has
// changed.
QLabel* makeHeading(QWidget* parent) {
  auto* heading = new QLabel(parent);
  heading->setTextFormat(Qt::PlainText);
  return heading;
}

}  // namespace

RemoteStorageBlock::RemoteStorageBlock(std::shared_ptr<VolumeOptionsViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  switchRow_ = new OptionCheckboxRow(tr("Store data on S3-compatible remote storage"),
                                     tr("Stores saved data on a cloud provider instead of your local disk."), this);
  switchRow_->setLast(true);
  layout->addWidget(switchRow_);
  // Works on a copy of the draft and sets it back whole, because an edit made in place would not
  // go through set and its observers.
  connect(switchRow_, &OptionCheckboxRow::toggled, this, [this](bool on) {
    Volume edited = model_->draft.get();
    edited.options.useRemoteStorage = on;
    model_->draft.set(std::move(edited));
  });

  panel_ = new QWidget(this);
  // Child widgets without a font of their own inherit this one.
  panel_->setFont(Theme::font(TextStyle::subheadline));  // the small control size
  auto* panelLayout = new QVBoxLayout(panel_);
  panelLayout->setContentsMargins(16, 4, 16, 4);
  panelLayout->setSpacing(0);
  stack_ = new QStackedWidget(panel_);
  summaryPage_ = buildSummary();
  setUpPage_ = buildSetUp();
  stack_->addWidget(summaryPage_);
  stack_->addWidget(setUpPage_);
  panelLayout->addWidget(stack_);
  layout->addWidget(panel_);

  // The generic parameter lets one callback serve observables of different types. The value passed
  // in is ignored, since render reads everything it needs from the model. The callback captures
  // this, so the connections are kept in a member that lives as long as the block.
  const auto rerender = [this](const auto&) { render(); };
  connections_.push_back(model_->draft.observe(rerender));
  connections_.push_back(model_->committedVolume.observe(rerender));
  connections_.push_back(model_->pendingRemoteConfiguration.observe(rerender));
  connections_.push_back(model_->selectedProviderId.observe(rerender));
  connections_.push_back(model_->remoteFieldValues.observe(rerender));
  connections_.push_back(model_->remoteSecrets.observe(rerender));
  connections_.push_back(model_->isConfiguringRemote.observe(rerender));
  connections_.push_back(model_->remoteStorageErrorMessage.observe(rerender));
  applyColours();
  render();
}

RemoteStorageBlock::~RemoteStorageBlock() = default;

QWidget* RemoteStorageBlock::buildSummary() {
  // Created without a parent; the chrome's layout adopts it at the end of this method, and the
  // stack adopts the returned page.
  auto* content = new QWidget;
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(8);
  summaryHeading_ = makeHeading(content);
  rows->addWidget(summaryHeading_);

  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  connection_ = new QLabel(content);
  // Built from escaped pieces only: names and addresses show as typed.
  connection_->setTextFormat(Qt::RichText);
  connection_->setFont(Theme::font(TextStyle::callout));
  address_ = new QLabel(content);
  address_->setTextFormat(Qt::PlainText);
  address_->setFont(Theme::monospaceFont(TextStyle::caption));
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->addWidget(connection_);
  line->addWidget(address_, 1);
  rows->addLayout(line);

  // The icon starts empty; applyColours supplies it, tinted for the current palette.
  disconnect_ = new HoverButton(QIcon(), tr("Disconnect"), content);
  connect(disconnect_, &QAbstractButton::clicked, this, [this] { model_->disconnectRemote(); });
  rows->addWidget(disconnect_, 0, Qt::AlignLeft);

  auto* page = new QWidget;
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->addWidget(new OptionRowChrome(content, false, page));
  // The stretch takes up spare height, so the frame stays at the top at its natural size.
  pageLayout->addStretch(1);
  return page;
}

QWidget* RemoteStorageBlock::buildSetUp() {
  auto* content = new QWidget;
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(4, 4, 4, 4);
  rows->setSpacing(8);
  setUpHeading_ = makeHeading(content);
  rows->addWidget(setUpHeading_);

  auto* choice = new QVBoxLayout;
  choice->setSpacing(2);
  providerCaption_ = new QLabel(tr("Provider"), content);
  providerCaption_->setFont(Theme::font(TextStyle::caption));
  providerMenu_ = new QComboBox(content);
  providerMenu_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const auto& descriptor : model_->providers()) {
    // The name is what the user sees, and the id travels as item data, by which renderSetUp finds
    // the entry again.
    providerMenu_->addItem(qs(descriptor.displayName), qs(descriptor.id));
  }
  // The activated signal fires on a user's choice and not on setCurrentIndex, so the selection
  // made in renderSetUp is not written back to the model.
  connect(providerMenu_, &QComboBox::activated, this,
          [this](int index) { model_->selectedProviderId.set(providerMenu_->itemData(index).toString().toStdString()); });
  choice->addWidget(providerCaption_);
  choice->addWidget(providerMenu_, 0, Qt::AlignLeft);
  rows->addLayout(choice);

  providerDetails_ = new QWidget(content);
  auto* details = new QVBoxLayout(providerDetails_);
  details->setContentsMargins(0, 0, 0, 0);
  details->setSpacing(8);
  form_ = new RemoteStorageForm(providerDetails_);
  // An edit goes to the model as a complete set of values and comes back to the same form through
  // renderSetUp.
  connect(form_, &RemoteStorageForm::fieldValuesEdited, this,
          [this] { model_->remoteFieldValues.set(form_->fieldValues()); });
  connect(form_, &RemoteStorageForm::secretsEdited, this, [this] { model_->remoteSecrets.set(form_->secrets()); });
  details->addWidget(form_);
  error_ = new QLabel(providerDetails_);
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  error_->setFont(Theme::font(TextStyle::caption));
  details->addWidget(error_);

  auto* actions = new QHBoxLayout;
  reset_ = new QPushButton(tr("Reset"), providerDetails_);
  // Clears the entries and the error but leaves the chosen provider as it is.
  connect(reset_, &QPushButton::clicked, this, [this] {
    model_->remoteFieldValues.set({});
    model_->remoteSecrets.set({});
    model_->remoteStorageErrorMessage.set(std::nullopt);
  });
  validate_ = new QPushButton(tr("Validate connection"), providerDetails_);
  validate_->setDefault(true);
  connect(validate_, &QPushButton::clicked, this, [this] {
    // The descriptor is looked up at the time of the click; when the selected id matches no
    // provider, the click does nothing.
    if (const auto descriptor = model_->descriptor(model_->selectedProviderId.get())) {
      model_->validateRemoteStorage(*descriptor);
    }
  });
  actions->addWidget(reset_);
  actions->addWidget(validate_);
  actions->addStretch(1);
  details->addLayout(actions);
  rows->addWidget(providerDetails_);

  auto* page = new QWidget;
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->addWidget(new OutlinedChrome(content, page));
  pageLayout->addStretch(1);
  return page;
}

// The draft decides whether the panel counts as hidden; otherwise the answer is the page that the
// last render put on the stack.
RemoteStorageBlock::Mode RemoteStorageBlock::mode() const {
  if (!model_->draft.get().options.useRemoteStorage) return Mode::hidden;
  return stack_->currentWidget() == summaryPage_ ? Mode::summary : Mode::setUp;
}

void RemoteStorageBlock::renderHeading(QLabel* heading, bool changed) {
  // The pixel size replaces the body style's own size, while the family still comes from the
  // theme.
  QFont font = Theme::font(TextStyle::body);
  font.setPixelSize(kHeadingPixels);
  font.setBold(true);
  font.setItalic(changed);
  heading->setFont(font);
  heading->setText(changed ? tr("Configuration *") : tr("Configuration"));
}

void RemoteStorageBlock::render() {
  const Volume& draft = model_->draft.get();
  const bool useRemote = draft.options.useRemoteStorage;
  switchRow_->setOn(useRemote);
  // No marker while the draft is another volume than the stored one (the screen is switching).
  const Volume& committed = model_->committedVolume.get();
  // With a stored value of off and a draft of on, the row is marked; switching back to off removes
  // the mark.
  switchRow_->setDirty(draft.id() == committed.id() && useRemote != committed.options.useRemoteStorage);
  panel_->setVisible(useRemote);

  const bool changed = model_->hasRemoteStorageChanges();
  renderHeading(summaryHeading_, changed);
  renderHeading(setUpHeading_, changed);

  const auto& pending = model_->pendingRemoteConfiguration.get();
  // A pending configuration takes precedence over the one in the draft. With neither, the set-up
  // page is shown. The page is chosen even while the panel is hidden, so the right one is in place
  // when the switch turns on.
  const auto& effective = pending ? pending : draft.options.remoteStorage;
  if (effective) {
    stack_->setCurrentWidget(summaryPage_);
    renderSummary(*effective);
  } else {
    stack_->setCurrentWidget(setUpPage_);
    renderSetUp();
  }
  // Only the shown page counts for the height.
  summaryPage_->setSizePolicy(QSizePolicy::Preferred,
                              effective ? QSizePolicy::Preferred : QSizePolicy::Ignored);
  // QStackedWidget takes the largest size hint among its pages but counts an ignored direction as
  // zero. With a summary of 80 px and a form of 300 px, showing the summary asks for 80 px, not
  // 300.
  setUpPage_->setSizePolicy(QSizePolicy::Preferred, effective ? QSizePolicy::Ignored : QSizePolicy::Preferred);
  stack_->updateGeometry();
}

void RemoteStorageBlock::renderSummary(const RemoteVolumeConfiguration& configuration) {
  // An id without a known descriptor is shown as the name itself, and the address is hidden,
  // because the URL needs the descriptor's scheme.
  const auto descriptor = model_->descriptor(configuration.descriptorId);
  const QString name = qs(descriptor ? descriptor->displayName : configuration.descriptorId);
  // The translated template and the name are escaped separately, before arg joins them, so the
  // bold tags survive while a name such as A&B appears as typed.
  connection_->setText(tr("Connected to %1:").toHtmlEscaped().arg(QStringLiteral("<b>") + name.toHtmlEscaped() +
                                                                   QStringLiteral("</b>")));
  address_->setVisible(descriptor.has_value());
  address_->setText(descriptor ? qs(frontend::providerURL(configuration, descriptor->urlScheme())) : QString());
}

void RemoteStorageBlock::renderSetUp() {
  const std::string& selected = model_->selectedProviderId.get();
  const int index = providerMenu_->findData(qs(selected));
  // findData returns -1 for an unknown id, which leaves the menu without a selection.
  if (providerMenu_->currentIndex() != index) providerMenu_->setCurrentIndex(index);

  const auto descriptor = model_->descriptor(selected);
  providerDetails_->setVisible(descriptor.has_value());
  // Without a descriptor the details are hidden, so their contents can stay stale until a provider
  // is chosen.
  if (!descriptor) return;
  form_->setDescriptor(*descriptor);
  form_->setValues(model_->remoteFieldValues.get(), model_->remoteSecrets.get());

  const auto& message = model_->remoteStorageErrorMessage.get();
  error_->setVisible(message.has_value());
  error_->setText(message ? qs(*message) : QString());

  const bool running = model_->isConfiguringRemote.get();
  reset_->setEnabled(!running);
  validate_->setText(running ? tr("Validating\u2026") : tr("Validate connection"));
  // Validation needs the required values and no run in progress; Reset is locked during a run too,
  // but does not depend on the values.
  validate_->setEnabled(!running && RemoteFormValues::hasRequiredValues(*descriptor, model_->remoteFieldValues.get(),
                                                                         model_->remoteSecrets.get()));
}

// Colours set explicitly on a child no longer follow the theme, so they are derived again from the
// block's own palette after each palette change. The icon is recreated for the same reason.
void RemoteStorageBlock::applyColours() {
  const QPalette& base = palette();
  QPalette captionPalette = providerCaption_->palette();
  captionPalette.setColor(QPalette::WindowText, Theme::secondary(base));
  providerCaption_->setPalette(captionPalette);
  QPalette errorPalette = error_->palette();
  errorPalette.setColor(QPalette::WindowText, Theme::system(SystemColor::red, base));
  error_->setPalette(errorPalette);
  disconnect_->setIcon(Theme::symbol("multiply.circle.fill", Theme::primary(base)));
  // The prominent action: the accent colour with white text while it can be used.
  QPalette prominent = validate_->palette();
  // The disabled group is left out, so the button keeps its ordinary disabled look while
  // validation is unavailable.
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    prominent.setColor(group, QPalette::Button, Theme::accent(base));
    prominent.setColor(group, QPalette::ButtonText, Qt::white);
  }
  validate_->setPalette(prominent);
}

void RemoteStorageBlock::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) applyColours();
  QWidget::changeEvent(event);
}

}  // namespace tolvane::app
