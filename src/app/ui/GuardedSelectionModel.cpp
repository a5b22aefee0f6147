#include "app/ui/GuardedSelectionModel.h"

#include "app/ui/VolumeListModel.h"

namespace tolvane::app {

GuardedSelectionModel::GuardedSelectionModel(VolumeListModel* model, Request request, QObject* parent)
    : QItemSelectionModel(model, parent), volumes_(model), request_(std::move(request)) {}

bool GuardedSelectionModel::allowed(const std::optional<Uuid>& target) {
  if (following_ || !request_) return true;
  return request_(target);
}

void GuardedSelectionModel::setCurrentIndex(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) {
  // Only a change that selects asks; moving the current row alone (Ctrl+arrows) selects nothing.
  if ((command & (Select | Deselect | Clear)) && !allowed(volumes_->volumeId(index))) return;
  QItemSelectionModel::setCurrentIndex(index, command);
}

void GuardedSelectionModel::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) {
  if (command == NoUpdate) {
    QItemSelectionModel::select(selection, command);
    return;
  }
  // The list selects one row at a time: afterwards the first row of the new selection is selected
  // when the change adds one; otherwise what stays of the present selection, if anything.
  std::optional<Uuid> target;
  if ((command & Select) && !selection.indexes().isEmpty()) {
    target = volumes_->volumeId(selection.indexes().first());
  } else if (!(command & Clear)) {
    for (const QModelIndex& index : selectedIndexes()) {
      if (!selection.contains(index)) {
        target = volumes_->volumeId(index);
        break;
      }
    }
  }
  if (!allowed(target)) {
    // A click moves the current row before it selects; a refused click leaves it where it was.
    restoreCurrent();
    return;
  }
  QItemSelectionModel::select(selection, command);
}

void GuardedSelectionModel::restoreCurrent() {
  const QModelIndexList selected = selectedIndexes();
  following_ = true;
  if (selected.isEmpty()) {
    QItemSelectionModel::clearCurrentIndex();
  } else if (currentIndex() != selected.first()) {
    QItemSelectionModel::setCurrentIndex(selected.first(), NoUpdate);
  }
  following_ = false;
}

void GuardedSelectionModel::follow(const std::optional<Uuid>& volumeId) {
  following_ = true;
  const QModelIndex index = volumes_->indexOf(volumeId);
  if (index.isValid()) {
    QItemSelectionModel::setCurrentIndex(index, ClearAndSelect);
  } else {
    QItemSelectionModel::clearSelection();
    QItemSelectionModel::clearCurrentIndex();
  }
  following_ = false;
}

}  // namespace tolvane::app
