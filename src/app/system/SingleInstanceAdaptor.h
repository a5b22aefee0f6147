#pragma once

#include <QDBusAbstractAdaptor>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace tolvane::app {

class SingleInstance;

// The org.freedesktop.Application object a later start of the app talks to; it hands each call to
// its SingleInstance.
class SingleInstanceAdaptor final : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

 public:
  explicit SingleInstanceAdaptor(SingleInstance* owner);

 public Q_SLOTS:
  void Activate(const QVariantMap& platformData);
  void Open(const QStringList& uris, const QVariantMap& platformData);
  // The app has no named actions; a request for one shows the window, as a launcher expects.
  void ActivateAction(const QString& name, const QVariantList& parameters, const QVariantMap& platformData);

 private:
  SingleInstance* owner_;
};

}  // namespace tolvane::app
