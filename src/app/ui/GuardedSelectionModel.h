#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "util/Uuid.h"
#endif

#include <QItemSelectionModel>

#include <functional>
#include <optional>

namespace tolvane::app {

class VolumeListModel;

// The sidebar's selection, asking before it changes: a change the main window refuses (unsaved
// edits) never happens, so neither the selection nor the current row moves, by mouse or by keys.
// `follow` moves it to the app's selection without asking.
class GuardedSelectionModel final : public QItemSelectionModel {
  Q_OBJECT

 public:
  // Asked with the volume the change would select (none: cleared); true lets it go on.
  using Request = std::function<bool(const std::optional<Uuid>& volumeId)>;

  GuardedSelectionModel(VolumeListModel* model, Request request, QObject* parent = nullptr);

  // Shows `volumeId` as the selected and current row (none: nothing selected).
  void follow(const std::optional<Uuid>& volumeId);

 public Q_SLOTS:
  void setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
  void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;
  // The index form goes through the one above.
  void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override {
    QItemSelectionModel::select(index, command);
  }

 private:
  [[nodiscard]] bool allowed(const std::optional<Uuid>& target);
  void restoreCurrent();

  VolumeListModel* volumes_;
  Request request_;
  bool following_ = false;
};

}  // namespace tolvane::app
