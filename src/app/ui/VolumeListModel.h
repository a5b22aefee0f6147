#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual, with
// Qt's keyword macros `emit` and `slots` set aside (the runtime's signals have members so named).
#ifndef Q_MOC_RUN
#pragma push_macro("emit")
#pragma push_macro("slots")
#undef emit
#undef slots
#include "app/state/VolumeStore.h"
#include "async/Connection.h"
#include "util/Uuid.h"
#pragma pop_macro("slots")
#pragma pop_macro("emit")
#endif

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <vector>

namespace tolvane::app {

// The store's volumes as a list for the sidebar, one row per volume in store order. It follows the
// store; the row's text is the volume's name.
class VolumeListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  // The volume's id as its upper-case text.
  static constexpr int kVolumeIdRole = Qt::UserRole + 1;

  explicit VolumeListModel(std::shared_ptr<VolumeStore> store, QObject* parent = nullptr);

  [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  [[nodiscard]] std::optional<Uuid> volumeId(const QModelIndex& index) const;
  [[nodiscard]] QModelIndex indexOf(const std::optional<Uuid>& volumeId) const;

 Q_SIGNALS:
  // After the rows were rebuilt from a new list.
  void volumesReplaced();

 private:
  void take(const VolumeStore::Volumes& volumes);

  std::shared_ptr<VolumeStore> store_;
  VolumeStore::Volumes volumes_;
  async::Connection connection_;
};

}  // namespace tolvane::app
