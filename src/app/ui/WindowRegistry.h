#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>

namespace tolvane::app {

// The app's windows by identifier ("tolvane" for the main window, "about"): each made by its factory
// when opened and deleted when closed, so a reopened window starts with fresh state. GUI thread only.
class WindowRegistry final : public QObject {
  Q_OBJECT

 public:
  static inline const QString kMainWindowId = QStringLiteral("tolvane");

  using Factory = std::function<QWidget*()>;

  explicit WindowRegistry(QObject* parent = nullptr) : QObject(parent) {}

  void registerWindow(const QString& id, Factory factory);
  // The open window with this identifier, or none (also while a closed one awaits deletion).
  [[nodiscard]] QWidget* window(const QString& id) const;
  // Shows the window, making it first when it is not open; returns it (none for an unknown id).
  QWidget* open(const QString& id);

 Q_SIGNALS:
  // A window was made and is about to be shown: hosts install their filters here.
  void windowCreated(const QString& id, QWidget* window);

 private:
  std::map<QString, Factory> factories_;
  std::map<QString, QPointer<QWidget>> open_;
};

// A closed window that is only waiting for its deletion.
[[nodiscard]] bool isClosedAwaitingDeletion(const QWidget& window);

}  // namespace tolvane::app
