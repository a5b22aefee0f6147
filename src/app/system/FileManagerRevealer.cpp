#include "app/system/FileManagerRevealer.h"

#include "platform/ChildProcess.h"
#include "util/PercentEncoding.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <filesystem>
#include <thread>

namespace tolvane::app {

struct FileManagerRevealer::State {
  std::string opener;
  // Parent of the pending calls' watchers; lives on the executor's (GUI) thread.
  QObject context;
};

FileManagerRevealer::FileManagerRevealer(async::Executor& executor, std::string opener)
    : executor_(executor), state_(std::make_shared<State>()) {
  state_->opener = std::move(opener);
}

// A call still in flight loses its watcher with the context, so its answer is dropped.
FileManagerRevealer::~FileManagerRevealer() = default;

std::string FileManagerRevealer::itemUri(const std::string& path) { return fileUrl(path); }

std::string FileManagerRevealer::parentFolderUri(const std::string& path) {
  std::filesystem::path item = std::filesystem::path(path).lexically_normal();
  if (!item.has_filename()) item = item.parent_path();
  std::filesystem::path parent = item.parent_path();
  if (parent.empty()) parent = "/";
  return fileUrl(parent.string());
}

void FileManagerRevealer::reveal(const std::string& path) {
  // Held weakly: a reveal posted just before the app tears this down does nothing.
  std::weak_ptr<State> weak = state_;
  executor_.post([weak, path] {
    if (const auto state = weak.lock()) askOnMain(state, "ShowItems", itemUri(path), parentFolderUri(path));
  });
}

void FileManagerRevealer::showFolder(const std::string& folder) {
  std::weak_ptr<State> weak = state_;
  executor_.post([weak, folder] {
    const std::string uri = itemUri(folder);
    if (const auto state = weak.lock()) askOnMain(state, "ShowFolders", uri, uri);
  });
}

void FileManagerRevealer::askOnMain(const std::shared_ptr<State>& state, const char* method, const std::string& uri,
                                    const std::string& fallbackUri) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    log()->info("No session bus to ask the file manager; opening the folder");
    open(*state, fallbackUri);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QString::fromLatin1(method));
  call << QStringList{QString::fromStdString(uri)} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMilliseconds), &state->context);
  std::weak_ptr<State> weak = state;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &state->context,
                   [weak, fallbackUri](QDBusPendingCallWatcher* finished) {
                     finished->deleteLater();
                     if (!finished->isError()) return;
                     log()->info("The file manager could not show it (" + finished->error().name().toStdString() +
                                 ": " + finished->error().message().toStdString() + "); opening the folder");
                     if (const auto state = weak.lock()) open(*state, fallbackUri);
                   });
}

void FileManagerRevealer::open(const State& state, const std::string& uri) {
  try {
    auto child = platform::ChildProcess::spawn({.executable = state.opener,
                                                .arguments = {uri},
                                                .standardInput = platform::StreamMode::nullDevice,
                                                .standardOutput = platform::StreamMode::nullDevice,
                                                .standardError = platform::StreamMode::nullDevice,
                                                .grouping = platform::ProcessGrouping::ownSession});
    // The app does not wait for the opener, yet must not leave it a zombie, nor end it by letting
    // go of it: a thread of its own holds it until it ends and reaps it. Should the app quit first,
    // the opener simply outlives it.
    std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
  } catch (const std::exception& error) {
    log()->warning("Cannot start " + state.opener + " to show a folder: " + error.what());
  }
}

}  // namespace tolvane::app
