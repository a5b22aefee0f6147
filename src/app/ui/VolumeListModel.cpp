/*
 * Presents the stored volumes, followed by placeholders for creations in flight, as one flat list.
 * Changes of either source go through take(), which compares ids with the cached rows and then
 * refreshes them in place or resets the model. Rows below volumes_.size() are volumes and the rest
 * index placeholders_ after subtracting that size, a split the other methods rely on. Dragged rows
 * travel as volume ids, which draggedVolumeIds() reads back.
 */
#include "app/ui/VolumeListModel.h"

#include "app/state/SidebarRows.h"

#include <QMimeData>
#include <QSize>

#include <algorithm>

namespace tolvane::app {

// The placeholders are computed from volumes_ and operations_, so both must be initialised before
// placeholders_.
VolumeListModel::VolumeListModel(std::shared_ptr<VolumeStore> store,
                                 std::shared_ptr<VolumeOngoingOperations> operations, QObject* parent)
    : QAbstractListModel(parent),
      store_(std::move(store)),
      operations_(std::move(operations)),
      volumes_(store_->volumes()),
      placeholders_(sidebarPlaceholders(volumes_, currentCreations())) {
  // Each observer is given only the half that changed and fetches the other half from its source,
  // so take() gets both. Without operations there are no placeholders.
  connection_ = store_->volumesProperty().observe(
      [this](const VolumeStore::Volumes& volumes) { take(volumes, currentCreations()); });
  if (operations_) {
    creationsConnection_ = operations_->inFlightCreations.observe(
        [this](const std::vector<InFlightCreation>& creations) { take(store_->volumes(), creations); });
  }
}

std::vector<InFlightCreation> VolumeListModel::currentCreations() const {
  return operations_ ? operations_->inFlightCreations.get() : std::vector<InFlightCreation>{};
}

void VolumeListModel::take(const VolumeStore::Volumes& volumes, const std::vector<InFlightCreation>& creations) {
  std::vector<InFlightCreation> placeholders = sidebarPlaceholders(volumes, creations);
  // Only ids and their order count: a renamed volume leaves the rows the same, while A, B turning
  // into B, A does not. The sizes are compared first because this form of std::equal reads as many
  // elements from the second range as the first one has.
  const bool sameVolumes = volumes.size() == volumes_.size() &&
                           std::equal(volumes.begin(), volumes.end(), volumes_.begin(),
                                      [](const Volume& a, const Volume& b) { return a.id() == b.id(); });
  const bool samePlaceholders =
      placeholders.size() == placeholders_.size() &&
      std::equal(placeholders.begin(), placeholders.end(), placeholders_.begin(),
                 [](const InFlightCreation& a, const InFlightCreation& b) { return a.id == b.id; });
  if (sameVolumes && samePlaceholders) {
    // The same rows in the same order: they stay (and with them the selection).
    volumes_ = volumes;
    placeholders_ = std::move(placeholders);
    // An empty list has no last row to name, hence the check.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    return;
  }
  // Volumes and placeholders are compared separately, so a creation that turns into a volume (3 +
  // 1 rows becoming 4 + 0) resets the model although the total stays 4. The signal follows
  // endResetModel(), when indexOf() already finds the new rows.
  beginResetModel();
  volumes_ = volumes;
  placeholders_ = std::move(placeholders);
  endResetModel();
  Q_EMIT volumesReplaced();
}

int VolumeListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(volumes_.size() + placeholders_.size());
}

QVariant VolumeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto row = static_cast<std::size_t>(index.row());
  const bool isPlaceholder = row >= volumes_.size();
  if (role == Qt::SizeHintRole) return QSize(0, kRowHeight);
  if (role == kPlaceholderRole) return isPlaceholder;
  if (isPlaceholder) {
    // With 3 volumes and 2 placeholders, row 4 is placeholders_[1].
    const InFlightCreation& creation = placeholders_[row - volumes_.size()];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: return QString::fromStdString(creation.name);
      // A placeholder does give its creation's id under this role, whereas volumeId() returns
      // nothing for it.
      case kVolumeIdRole: return QString::fromStdString(creation.id.string());
      default: return {};
    }
  }
  const Volume& volume = volumes_[row];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return QString::fromStdString(volume.name());
    case kVolumeIdRole: return QString::fromStdString(volume.id().string());
    default: return {};
  }
}

Qt::ItemFlags VolumeListModel::flags(const QModelIndex& index) const {
  // Between rows and below them the list takes drops (folders, and rows moved there).
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  // A placeholder can be neither selected nor dragged.
  if (static_cast<std::size_t>(index.row()) >= volumes_.size()) return Qt::NoItemFlags;
  // Without ItemIsDropEnabled a volume's row takes no drop onto itself, so drops land between
  // rows.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList VolumeListModel::mimeTypes() const {
  return {QString::fromLatin1(kRowsMimeType), QStringLiteral("text/uri-list")};
}

QMimeData* VolumeListModel::mimeData(const QModelIndexList& indexes) const {
  QStringList ids;
  for (const QModelIndex& index : indexes) {
    // Placeholders have no volume id and drop out here; if nothing else was picked, the null
    // result means there is nothing to drag.
    if (const auto id = volumeId(index)) ids.push_back(QString::fromStdString(id->string()));
  }
  if (ids.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kRowsMimeType), ids.join(QLatin1Char('\n')).toUtf8());
  return data;
}

Qt::DropActions VolumeListModel::supportedDragActions() const { return Qt::MoveAction; }
Qt::DropActions VolumeListModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

std::vector<Uuid> VolumeListModel::draggedVolumeIds(const QMimeData& data) {
  std::vector<Uuid> ids;
  const QString text = QString::fromUtf8(data.data(QString::fromLatin1(kRowsMimeType)));
  for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    // Lines that do not parse as an id are skipped and the others keep their order; data without
    // this format gives an empty list.
    if (const auto id = Uuid::parse(line.trimmed().toStdString())) ids.push_back(*id);
  }
  return ids;
}

std::optional<Uuid> VolumeListModel::volumeId(const QModelIndex& index) const {
  // An index of another model, such as a proxy's, is refused, since its row number would mean
  // something else here.
  if (!index.isValid() || index.model() != this || index.row() >= static_cast<int>(volumes_.size())) {
    return std::nullopt;
  }
  return volumes_[static_cast<std::size_t>(index.row())].id();
}

std::optional<Volume> VolumeListModel::volume(const QModelIndex& index) const {
  // volumeId() has already checked model and range, so the row can be used directly.
  if (!volumeId(index)) return std::nullopt;
  return volumes_[static_cast<std::size_t>(index.row())];
}

std::optional<InFlightCreation> VolumeListModel::placeholder(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return std::nullopt;
  const auto row = static_cast<std::size_t>(index.row());
  // The first placeholder has the row number volumes_.size(); both bounds are checked because the
  // index may be older than the last change.
  if (row < volumes_.size() || row >= volumes_.size() + placeholders_.size()) return std::nullopt;
  return placeholders_[row - volumes_.size()];
}

// Searches the volumes alone, so an unknown id or that of a placeholder gives an invalid index, as
// does no id at all.
QModelIndex VolumeListModel::indexOf(const std::optional<Uuid>& volumeId) const {
  if (!volumeId) return {};
  for (std::size_t row = 0; row < volumes_.size(); ++row) {
    if (volumes_[row].id() == *volumeId) return index(static_cast<int>(row));
  }
  return {};
}

}  // namespace tolvane::app
