/*
 * Edits a size through a number field, a pair of step arrows and an MB/GB choice, with two
 * captions below. The shared SizeEditorModel holds the state and the widgets only mirror it. A
 * user's edit goes to the model, the model reports a change, and render() writes the whole state
 * back into the widgets. This does not loop, because the field and unit signals connected here are
 * not emitted for changes made by code. The model must not be null, as the constructor already
 * uses it.
 */
#include "app/ui/SizeEditor.h"

#include "app/state/SizeEditorModel.h"
#include "app/ui/Theme.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::app {

namespace {

constexpr int kFieldWidth = 64;
constexpr int kUnitWidth = 70;

// A red rounded frame over the size field while the size is not acceptable. It takes no input.
class ErrorOutline final : public QWidget {
 public:
  // As a child of the field, the outline works in the field's own coordinates, so rect() covers it
  // exactly. The event filter then follows later size changes.
  explicit ErrorOutline(QWidget* field) : QWidget(field) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    field->installEventFilter(this);
    setGeometry(field->rect());
  }

  // Only the painting is switched. The widget itself is not hidden, so isShown() reports this flag
  // and not Qt's visibility.
  void setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    update();
  }
  [[nodiscard]] bool isShown() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    // False lets the field handle its own event as usual; the filter only watches.
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    if (!shown_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::system(SystemColor::red, palette()), 1.0));
    painter.setBrush(Qt::NoBrush);
    // A pen 1 pixel wide is centred on its path, so the path moves in by half a pixel. On a field
    // 64 wide it runs from 0.5 to 63.5 and the stroke fills the outermost pixels without being cut
    // off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  }

 private:
  bool shown_ = false;
};

QToolButton* makeArrow(Qt::ArrowType arrow, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setArrowType(arrow);
  // Holding an arrow down repeats clicked, and each click is one step of the model.
  button->setAutoRepeat(true);
  button->setFixedSize(16, 11);
  // Stepping with the mouse leaves the keyboard focus, and so the typing, in the field.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QLabel* makeCaption(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(Theme::font(TextStyle::caption));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

// Asks for the system's locale, which a changed application default does not affect. The name has
// the form "en_US".
std::string userLocaleName() { return QLocale::system().name().toStdString(); }

// Members are initialised in the order of their declaration, so field_ has to be declared before
// outline_, whose constructor installs a filter on it.
SizeEditor::SizeEditor(std::shared_ptr<SizeEditorModel> model, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      up_(makeArrow(Qt::UpArrow, QStringLiteral("size-editor-up"), this)),
      down_(makeArrow(Qt::DownArrow, QStringLiteral("size-editor-down"), this)),
      field_(new QLineEdit(this)),
      outline_(new ErrorOutline(field_)),
      unit_(new QComboBox(this)),
      status_(makeCaption(QStringLiteral("size-editor-status"), this)),
      content_(makeCaption(QStringLiteral("size-editor-content"), this)) {
  field_->setObjectName(QStringLiteral("size-editor-field"));
  field_->setFixedWidth(kFieldWidth);
  field_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  field_->setAccessibleName(tr("Size"));
  unit_->setObjectName(QStringLiteral("size-editor-unit"));
  unit_->setFixedWidth(kUnitWidth);
  // The order fixes the indices used below and in render(): 0 is MB, 1 is GB.
  unit_->addItem(QStringLiteral("MB"));
  unit_->addItem(QStringLiteral("GB"));
  unit_->setAccessibleName(tr("Unit"));

  auto* stepper = new QVBoxLayout;
  stepper->setContentsMargins(0, 0, 0, 0);
  stepper->setSpacing(0);
  stepper->addWidget(up_);
  stepper->addWidget(down_);

  auto* controls = new QHBoxLayout;
  controls->setContentsMargins(0, 0, 0, 0);
  controls->setSpacing(6);
  controls->addLayout(stepper);
  controls->addWidget(field_);
  controls->addWidget(unit_);
  controls->addStretch(1);

  auto* captions = new QVBoxLayout;
  captions->setContentsMargins(0, 0, 0, 0);
  captions->setSpacing(2);
  captions->addWidget(status_);
  captions->addWidget(content_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addLayout(controls);
  column->addLayout(captions);
  column->addStretch(1);  // extra height goes below the captions, never between them

  // Only the user's own edits reach the model; what render() writes back does not.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->textEdited(text.toStdString()); });
  connect(unit_, &QComboBox::activated, this,
          [this](int index) { model_->setUnit(index == 1 ? SizeUnit::GB : SizeUnit::MB); });
  connect(up_, &QToolButton::clicked, this, [this] { model_->step(+1); });
  connect(down_, &QToolButton::clicked, this, [this] { model_->step(-1); });
  // The observer captures this, and its handle is kept in changes_. The call to render() after it
  // fills the widgets at once, without waiting for a first change.
  changes_ = model_->observeChanges([this] { render(); });
  render();
}

SizeEditor::~SizeEditor() = default;

// ErrorOutline is local to this source file, hence the cast; outline_ is set once, in the
// constructor, to that type.
bool SizeEditor::showsErrorOutline() const { return static_cast<ErrorOutline*>(outline_)->isShown(); }

// render() reads the caption colours from the palette, so a new palette needs a new render.
void SizeEditor::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) render();
  QWidget::changeEvent(event);
}

void SizeEditor::render() {
  // The const reference limits render() to reading; a change to the model from here could call it
  // again.
  const SizeEditorModel& model = *model_;
  const QString text = QString::fromStdString(model.text());
  // Rewritten only when it changed, so the cursor stays where the user is typing.
  if (field_->text() != text) field_->setText(text);
  unit_->setCurrentIndex(model.size().unit == SizeUnit::GB ? 1 : 0);
  const bool enabled = !model.isDisabled();
  field_->setEnabled(enabled);
  unit_->setEnabled(enabled);
  // Each arrow goes off at its own end: with a maximum of 10 and a value of 10, up is disabled and
  // down still works if the minimum is lower. A disabled model turns off both.
  up_->setEnabled(enabled && model.stepperValue() < model.stepperMaximum());
  down_->setEnabled(enabled && model.stepperValue() > model.stepperMinimum());
  static_cast<ErrorOutline*>(outline_)->setShown(model.showsError());

  status_->setText(QString::fromStdString(model.statusText()));
  setTextColour(status_, model.statusRole() == SizeEditorModel::CaptionRole::red
                             ? Theme::system(SystemColor::red, palette())
                             : Theme::secondary(palette()));
  const auto content = model.contentText();
  // Without content text the caption is hidden and emptied, and the stretch at the bottom of the
  // column takes up its room.
  content_->setVisible(content.has_value());
  content_->setText(content ? QString::fromStdString(*content) : QString());
  setTextColour(content_, Theme::secondary(palette()));
}

}  // namespace tolvane::app
