#pragma once

// moc cannot read the C++20 library headers these bring in; the compiler reads them as usual.
#ifndef Q_MOC_RUN
#include "app/state/MainWindowController.h"
#include "app/state/MainWindowGate.h"
#include "app/ui/UiContext.h"
#include "async/Connection.h"
#endif

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <vector>

class QAction;
class QMessageBox;

namespace tolvane::app {

class AppMenuActions;
class MainContentView;
class MainWindowGateView;
class MainWindowModalPresenter;
class MainToolbar;
class MemoryBar;

// The app's main window: the volume list beside the selected volume's detail, titled "Tolvane"
// with the edited mark while the detail holds unapplied edits. Built over the app's context (which
// must carry the store, the selection and the operations); built without one it only opens and
// offers Quit.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  explicit MainWindow(std::shared_ptr<const UiContext> context, QWidget* parent = nullptr);
  ~MainWindow() override;

  [[nodiscard]] QAction* quitAction() const { return quitAction_; }
  // None without a context.
  [[nodiscard]] const std::shared_ptr<MainWindowController>& controller() const { return controller_; }
  [[nodiscard]] MainContentView* content() const { return content_; }
  // The "Helper Tool Required" alert while it is shown.
  [[nodiscard]] QMessageBox* helperAlert() const;
  // None without a context.
  [[nodiscard]] MainWindowGateView* gateView() const { return gateView_; }
  [[nodiscard]] MainWindowGate* gate() const { return gate_.get(); }
  [[nodiscard]] MainWindowModalPresenter* modalPresenter() const { return presenter_; }
  // The toolbar, the menu bar's items, the sidebar item and the memory bar; none without a context
  // (the bar also without a memory monitor).
  [[nodiscard]] MainToolbar* toolbar() const { return toolbar_; }
  [[nodiscard]] AppMenuActions* menuActions() const { return menuActions_; }
  [[nodiscard]] QAction* sidebarToggleAction() const { return sidebarToggle_; }
  [[nodiscard]] MemoryBar* memoryBar() const { return memoryBar_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void addQuitAction();
  void installChrome();
  void appeared();
  void installGate();

  QAction* quitAction_;
  std::shared_ptr<const UiContext> context_;
  std::shared_ptr<MainWindowController> controller_;
  MainContentView* content_ = nullptr;
  std::unique_ptr<MainWindowGate> gate_;
  MainWindowGateView* gateView_ = nullptr;
  MainWindowModalPresenter* presenter_ = nullptr;
  MainToolbar* toolbar_ = nullptr;
  AppMenuActions* menuActions_ = nullptr;
  QAction* sidebarToggle_ = nullptr;
  MemoryBar* memoryBar_ = nullptr;
  std::vector<async::Connection> connections_;
};

}  // namespace tolvane::app
