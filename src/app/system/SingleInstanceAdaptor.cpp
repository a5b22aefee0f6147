/*
 * Passes calls from the bus to the owning SingleInstance and drops the platform data, so the URIs
 * of Open are the only arguments that reach it.
 */
#include "app/system/SingleInstanceAdaptor.h"

#include "app/system/SingleInstance.h"

#include <QtGlobal>

namespace tolvane::app {

// The owner is also the QObject parent, which deletes the adaptor, so the raw pointer needs no
// check.
SingleInstanceAdaptor::SingleInstanceAdaptor(SingleInstance* owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

void SingleInstanceAdaptor::Activate(const QVariantMap& platformData) {
  Q_UNUSED(platformData);
  owner_->onActivate();
}

void SingleInstanceAdaptor::Open(const QStringList& uris, const QVariantMap& platformData) {
  Q_UNUSED(platformData);
  owner_->onOpen(uris);
}

void SingleInstanceAdaptor::ActivateAction(const QString& name, const QVariantList& parameters,
                                           const QVariantMap& platformData) {
  Q_UNUSED(name);
  Q_UNUSED(parameters);
  Q_UNUSED(platformData);
  owner_->onActivate();
}

}  // namespace tolvane::app
