#pragma once

#include "app/state/VolumeOptionsSectionModel.h"

#include <QAbstractButton>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QToolButton;
class QVariantAnimation;

namespace tolvane::app {

class Confirmation;
class OptionCheckboxRow;
class OptionRowFrame;
class RemoteStorageBlock;
class SectionTitle;
class UrlOpener;

// One choice of the file comparison method: an indicator circle, a title and a caption (both with
// code spans); a click anywhere in it chooses it. Checked while chosen.
class ComparisonChoiceRow : public QAbstractButton {
  Q_OBJECT

 public:
  ComparisonChoiceRow(const QString& title, const QString& caption, QWidget* parent = nullptr);

  [[nodiscard]] QLabel* titleLabel() const { return title_; }
  [[nodiscard]] QLabel* captionLabel() const { return caption_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void nextCheckState() override {}

 private:
  void applyColours();

  QLabel* indicator_;
  QLabel* title_;
  QLabel* caption_;
};

// The options part of the detail screen, in two tabs. Normal: system integration, saving and the
// periodic saving with its interval menu, and the help link beside "Synchronization". Advanced: the
// file comparison method and the remote storage block. Every control writes a field of the draft
// through the section model; rows mark themselves while the draft differs from the stored volume.
// Blocks that depend on saving slide in and out (150 ms) unless animations are off. The switch that
// turns file-system events off is not offered: inotify cannot be switched off per mount, so it would
// change nothing here (the stored value stays as it is).
class VolumeOptionsSection : public QWidget {
  Q_OBJECT

 public:
  VolumeOptionsSection(std::shared_ptr<VolumeOptionsSectionModel> model, UrlOpener& opener,
                       Confirmation& confirmation, QWidget* parent = nullptr);
  ~VolumeOptionsSection() override;

  // Off: blocks appear and go at once (tests, reduced motion).
  void setAnimated(bool animated) { animated_ = animated; }
  [[nodiscard]] bool isAnimated() const { return animated_; }

  [[nodiscard]] VolumeOptionsSectionModel& model() const { return *model_; }
  [[nodiscard]] QToolButton* normalTabButton() const { return normalTab_; }
  [[nodiscard]] QToolButton* advancedTabButton() const { return advancedTab_; }
  [[nodiscard]] QWidget* normalPage() const { return normalPage_; }
  [[nodiscard]] QWidget* advancedPage() const { return advancedPage_; }
  [[nodiscard]] OptionCheckboxRow* row(OptionRow row) const;
  [[nodiscard]] QWidget* periodicBlock() const { return periodicBlock_; }
  [[nodiscard]] QWidget* intervalRow() const { return intervalRow_; }
  [[nodiscard]] QComboBox* intervalMenu() const { return intervalMenu_; }
  [[nodiscard]] QWidget* advancedSyncBlock() const { return advancedSyncBlock_; }
  // Why the Advanced tab is empty, while saving is off.
  [[nodiscard]] QLabel* advancedNote() const { return advancedNote_; }
  [[nodiscard]] QLabel* comparisonHeading() const { return comparisonHeading_; }
  [[nodiscard]] ComparisonChoiceRow* choiceRow(FileComparisonMethod method) const;
  [[nodiscard]] QAbstractButton* helpLink() const { return helpLink_; }
  [[nodiscard]] QToolButton* hideHelpLinkButton() const { return hideHelpLink_; }
  [[nodiscard]] RemoteStorageBlock* remoteBlock() const { return remoteBlock_; }
  [[nodiscard]] OptionRowFrame* comparisonGroup() const { return comparisonGroup_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildNormalPage();
  QWidget* buildAdvancedPage();
  OptionCheckboxRow* addRow(OptionRow row, const QString& label, const QString& caption, QWidget* parent);
  void followHelpLink();
  void askToHideHelpLink();
  void render();
  void renderComparisonHeading();
  void setBlockShown(QWidget* block, bool shown);
  void applyColours();

  std::shared_ptr<VolumeOptionsSectionModel> model_;
  UrlOpener& opener_;
  Confirmation& confirmation_;
  bool animated_ = true;
  QToolButton* normalTab_ = nullptr;
  QToolButton* advancedTab_ = nullptr;
  QWidget* normalPage_ = nullptr;
  QWidget* advancedPage_ = nullptr;
  std::map<OptionRow, OptionCheckboxRow*> rows_;
  QAbstractButton* helpLink_ = nullptr;
  QToolButton* hideHelpLink_ = nullptr;
  QWidget* periodicBlock_ = nullptr;
  QWidget* intervalRow_ = nullptr;
  QLabel* intervalCaption_ = nullptr;
  QComboBox* intervalMenu_ = nullptr;
  QWidget* advancedSyncBlock_ = nullptr;
  QLabel* advancedNote_ = nullptr;
  OptionRowFrame* comparisonGroup_ = nullptr;
  QLabel* comparisonHeading_ = nullptr;
  std::map<FileComparisonMethod, ComparisonChoiceRow*> choices_;
  RemoteStorageBlock* remoteBlock_ = nullptr;
  std::map<QWidget*, QVariantAnimation*> slides_;
  // Last: disconnected before anything they call into goes away.
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
