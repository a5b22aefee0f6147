#pragma once

#include "app/state/AboutContent.h"

#include <QWidget>

class QLabel;

namespace tolvane::app {

class UrlOpener;

// The About window ("about-window", "About Tolvane"): the app's icon and name, its version line,
// the privacy-policy link, the copyright and the credit to rclone. Its content is fixed at 400 by
// 250; its links go to `opener` (the labels never open them themselves).
class AboutWindow final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 250;

  AboutWindow(AboutContent content, UrlOpener& opener, QWidget* parent = nullptr);

  [[nodiscard]] QLabel* versionLabel() const { return version_; }
  [[nodiscard]] QLabel* privacyLink() const { return privacy_; }
  [[nodiscard]] QLabel* creditLabel() const { return credit_; }

  // The credit as rich text: the words escaped, the two links marked up.
  [[nodiscard]] static QString creditHtml(const std::vector<AboutContent::CreditPart>& parts);

 private:
  void openLink(const QString& link);

  UrlOpener& opener_;
  QLabel* version_ = nullptr;
  QLabel* privacy_ = nullptr;
  QLabel* credit_ = nullptr;
};

}  // namespace tolvane::app
