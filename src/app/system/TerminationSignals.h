#pragma once

#include "util/UniqueFd.h"

#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace tolvane::app {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread: the handler only writes the
// signal's number into a pipe, which a QSocketNotifier reads on the event loop, so the app ends
// through its quit gate (and saves) instead of dying mid-save. One instance at a time; the previous
// handlers come back when it goes.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 Q_SIGNALS:
  void received(int signalNumber);

 private:
  void drain();

  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previous_[3] = {};
};

}  // namespace tolvane::app
