#pragma once

#include <QMainWindow>

class QAction;

namespace tolvane::app {

// The app's main window. For now it only opens and offers Quit.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  [[nodiscard]] QAction* quitAction() const { return quitAction_; }

 private:
  QAction* quitAction_;
};

}  // namespace tolvane::app
