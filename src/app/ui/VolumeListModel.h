#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/state/VolumeOngoingOperations.h"
#include "app/state/VolumeStore.h"
#include "async/Connection.h"
#include "util/Uuid.h"
#endif

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <vector>

namespace tolvane::app {

// The sidebar's rows: one per stored volume in store order, then one placeholder per volume still
// being created that is not stored yet. Volume rows can be selected and dragged; placeholder rows
// neither. A drag of volume rows carries their ids under `kRowsMimeType`.
class VolumeListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  // The volume's (or creation's) id as its upper-case text.
  static constexpr int kVolumeIdRole = Qt::UserRole + 1;
  // True on a placeholder row.
  static constexpr int kPlaceholderRole = Qt::UserRole + 2;
  static constexpr int kRowHeight = 46;
  static constexpr const char* kRowsMimeType = "application/x-tolvane-volume-rows";

  // `operations`: where the creations in flight are; none: no placeholder rows.
  explicit VolumeListModel(std::shared_ptr<VolumeStore> store,
                           std::shared_ptr<VolumeOngoingOperations> operations = nullptr, QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
  [[nodiscard]] QStringList mimeTypes() const override;
  [[nodiscard]] QMimeData* mimeData(const QModelIndexList& indexes) const override;
  [[nodiscard]] Qt::DropActions supportedDragActions() const override;
  [[nodiscard]] Qt::DropActions supportedDropActions() const override;

  // The volume of a volume row; none for a placeholder row or an invalid index.
  [[nodiscard]] std::optional<Uuid> volumeId(const QModelIndex& index) const;
  [[nodiscard]] std::optional<Volume> volume(const QModelIndex& index) const;
  // The creation of a placeholder row.
  [[nodiscard]] std::optional<InFlightCreation> placeholder(const QModelIndex& index) const;
  [[nodiscard]] QModelIndex indexOf(const std::optional<Uuid>& volumeId) const;
  [[nodiscard]] std::size_t volumeCount() const { return volumes_.size(); }
  [[nodiscard]] const VolumeStore::Volumes& volumes() const { return volumes_; }

  // The ids a drag of rows carries; empty when it carries none.
  [[nodiscard]] static std::vector<Uuid> draggedVolumeIds(const QMimeData& data);

 Q_SIGNALS:
  // After the rows were rebuilt (other volumes, another order, placeholders came or went).
  void volumesReplaced();

 private:
  void take(const VolumeStore::Volumes& volumes, const std::vector<InFlightCreation>& creations);
  [[nodiscard]] std::vector<InFlightCreation> currentCreations() const;

  std::shared_ptr<VolumeStore> store_;
  std::shared_ptr<VolumeOngoingOperations> operations_;
  VolumeStore::Volumes volumes_;
  std::vector<InFlightCreation> placeholders_;
  async::Connection connection_;
  async::Connection creationsConnection_;
};

}  // namespace tolvane::app
