/*
 * Builds the whole window in its constructor: a vertical stack of centred items, filled from the
 * given content and from fixed texts. Clicks on the privacy link and on the credit's links both
 * arrive at openLink, which checks the address before it goes to the opener. The opener is held by
 * reference, so it must outlive the window.
 */
#include "app/ui/AboutWindow.h"

#include "app/state/WebLink.h"
#include "app/ui/Theme.h"
#include "app/ui/UrlOpener.h"

#include <QFrame>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace tolvane::app {

namespace {

constexpr int kIconSize = 64;

QLabel* centredLabel(const QString& content, QWidget* parent) {
  auto* label = new QLabel(content, parent);
  // Plain text, so a "<" in the content shows as it stands instead of being read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

}  // namespace

QString AboutWindow::creditHtml(const std::vector<AboutContent::CreditPart>& parts) {
  QString html;
  for (const AboutContent::CreditPart& part : parts) {
    // Escaped for linked and unlinked parts alike, since both end up inside the same rich text.
    const QString words = QString::fromStdString(part.text).toHtmlEscaped();
    if (!part.link) {
      html += words;
      continue;
    }
    // Both values go into a single arg() call, so a "%2" inside an address stays as it is; with
    // chained calls the second one would replace it with the words.
    html += QStringLiteral("<a href=\"%1\">%2</a>").arg(QString::fromStdString(*part.link).toHtmlEscaped(), words);
  }
  return html;
}

AboutWindow::AboutWindow(AboutContent content, UrlOpener& opener, QWidget* parent)
    : QWidget(parent, Qt::Window), opener_(opener) {
  setObjectName(QStringLiteral("about-window"));
  setWindowTitle(qs(AboutContent::kTitle));
  setFixedSize(kWidth, kHeight);

  auto* stack = new QVBoxLayout(this);
  // The design's 12-point gaps; the window's own margins are left out so the fixed size holds the
  // whole text with the desktop's default font.
  stack->setContentsMargins(16, 10, 16, 10);
  stack->setSpacing(8);
  // This stretch and the one at the end share the spare height equally, which keeps the content
  // centred vertically.
  stack->addStretch(1);

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("about-icon"));
  icon->setPixmap(Theme::volumeIcon().pixmap(kIconSize, kIconSize));
  // An icon may return a pixmap smaller than the size asked for, so the label is held at 64 by 64
  // and scales its picture to fill that.
  icon->setFixedSize(kIconSize, kIconSize);
  icon->setScaledContents(true);
  stack->addWidget(icon, 0, Qt::AlignHCenter);

  auto* name = centredLabel(qs(AboutContent::kName), this);
  name->setObjectName(QStringLiteral("about-name"));
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  stack->addWidget(name);

  version_ = centredLabel(QString::fromStdString(content.versionLine), this);
  version_->setObjectName(QStringLiteral("about-version"));
  version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A hidden widget takes no room in the layout, so an empty version line leaves no gap between
  // the name and the privacy link.
  version_->setVisible(!content.versionLine.empty());
  stack->addWidget(version_);

  privacy_ = new QLabel(this);
  privacy_->setObjectName(QStringLiteral("about-privacy-policy"));
  privacy_->setAlignment(Qt::AlignHCenter);
  if (content.privacyPolicyUrl) {
    privacy_->setTextFormat(Qt::RichText);
    privacy_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                          .arg(QString::fromStdString(*content.privacyPolicyUrl).toHtmlEscaped(),
                               qs(AboutContent::kPrivacyPolicyTitle).toHtmlEscaped()));
    privacy_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    privacy_->setCursor(Qt::PointingHandCursor);
  } else {
    // No address in this build: the title alone, greyed.
    privacy_->setTextFormat(Qt::PlainText);
    privacy_->setText(qs(AboutContent::kPrivacyPolicyTitle));
    privacy_->setEnabled(false);
  }
  // QLabel emits linkActivated only while it does not open links itself, so openLink depends on
  // this staying false.
  privacy_->setOpenExternalLinks(false);
  connect(privacy_, &QLabel::linkActivated, this, &AboutWindow::openLink);
  stack->addWidget(privacy_);

  auto* copyright = centredLabel(qs(AboutContent::kCopyright), this);
  copyright->setObjectName(QStringLiteral("about-copyright"));
  stack->addWidget(copyright);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  stack->addWidget(divider);

  credit_ = new QLabel(this);
  credit_->setObjectName(QStringLiteral("about-credit"));
  credit_->setTextFormat(Qt::RichText);
  credit_->setText(creditHtml(AboutContent::credit()));
  credit_->setAlignment(Qt::AlignHCenter);
  // The text has 368 pixels of width, 400 less a margin of 16 on each side, so a longer credit
  // must wrap to stay inside the fixed window.
  credit_->setWordWrap(true);
  credit_->setOpenExternalLinks(false);
  credit_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  connect(credit_, &QLabel::linkActivated, this, &AboutWindow::openLink);
  stack->addWidget(credit_);
  stack->addStretch(1);
}

void AboutWindow::openLink(const QString& link) {
  // Only the addresses this window put there, and only when they read as links.
  if (!webLink(link.toStdString())) return;
  // Strict mode makes a malformed address invalid, where the default mode would try to repair it.
  // An invalid one is dropped without a message.
  const QUrl url(link, QUrl::StrictMode);
  if (url.isValid()) (void)opener_.open(url);
}

}  // namespace tolvane::app
