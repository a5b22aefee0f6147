#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <string>
#include <vector>

namespace tolvane::app {

// One app per user session. The first start owns the session-bus name com.marbleth.tolvane and
// serves org.freedesktop.Application on /com/marbleth/tolvane; a later start hands over to it
// (Activate without a folder, Open with the folder's file URI) and ends. Without a session bus
// the app runs alone. Qt's main thread only.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  enum class Role {
    // This process owns the name and serves the interface.
    primary,
    // Another process owns it and took the request: this one ends with status 0.
    handedOver,
    // No session bus (or the name could not be had): this process runs without the service.
    alone,
    // Another process owns the name but did not take the request.
    handOverFailed,
  };

  static constexpr const char* kInterface = "org.freedesktop.Application";
  static constexpr const char* kObjectPath = "/com/marbleth/tolvane";
  // How long a later start waits for the running app to take its request.
  static constexpr int kHandOverTimeoutMs = 10000;

  struct Handlers {
    // Activate: show the main window.
    std::function<void()> activate;
    // Open: the local paths of the file URIs, in order (other URIs are left out).
    std::function<void(const std::vector<std::string>& paths)> open;
  };

  // `connection` is the session bus, or another bus in tests.
  SingleInstance(QDBusConnection connection, Handlers handlers, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Claims the name; when another process has it, hands `uris` over to it (Open when there is at
  // least one, else Activate). Logs one warning when there is no bus.
  Role claim(const QStringList& uris);

  // The file URIs of a command line's folder arguments: a "file:" URI as it is, any other argument
  // not starting with "-" as a path made absolute against the working directory.
  [[nodiscard]] static QStringList urisFromArguments(const QStringList& arguments);
  // The local paths of `uris`, in order; URIs that do not name a local file are left out.
  [[nodiscard]] static std::vector<std::string> localPaths(const QStringList& uris);

  [[nodiscard]] static QString serviceName();

 private:
  friend class SingleInstanceAdaptor;
  void onActivate();
  void onOpen(const QStringList& uris);

  QDBusConnection connection_;
  Handlers handlers_;
  bool registered_ = false;
};

}  // namespace tolvane::app
