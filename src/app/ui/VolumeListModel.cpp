#include "app/ui/VolumeListModel.h"

#include <algorithm>

namespace tolvane::app {

VolumeListModel::VolumeListModel(std::shared_ptr<VolumeStore> store, QObject* parent)
    : QAbstractListModel(parent), store_(std::move(store)), volumes_(store_->volumes()) {
  connection_ = store_->volumesProperty().observe([this](const VolumeStore::Volumes& volumes) { take(volumes); });
}

void VolumeListModel::take(const VolumeStore::Volumes& volumes) {
  const bool sameRows = volumes.size() == volumes_.size() &&
                        std::equal(volumes.begin(), volumes.end(), volumes_.begin(),
                                   [](const Volume& a, const Volume& b) { return a.id() == b.id(); });
  if (sameRows) {
    // The same volumes in the same order: the rows stay (and with them the selection).
    volumes_ = volumes;
    if (!volumes_.empty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(volumes_.size()) - 1));
    return;
  }
  beginResetModel();
  volumes_ = volumes;
  endResetModel();
  Q_EMIT volumesReplaced();
}

int VolumeListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(volumes_.size());
}

QVariant VolumeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(volumes_.size())) return {};
  const Volume& volume = volumes_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return QString::fromStdString(volume.name());
    case Qt::ToolTipRole: return QString::fromStdString(volume.mountPath());
    case kVolumeIdRole: return QString::fromStdString(volume.id().string());
    default: return {};
  }
}

std::optional<Uuid> VolumeListModel::volumeId(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this || index.row() >= static_cast<int>(volumes_.size())) {
    return std::nullopt;
  }
  return volumes_[static_cast<std::size_t>(index.row())].id();
}

QModelIndex VolumeListModel::indexOf(const std::optional<Uuid>& volumeId) const {
  if (!volumeId) return {};
  for (std::size_t row = 0; row < volumes_.size(); ++row) {
    if (volumes_[row].id() == *volumeId) return index(static_cast<int>(row));
  }
  return {};
}

}  // namespace tolvane::app
