#pragma once

#include "async/Executor.h"
#include "observability/Log.h"
#include "usecases/FileRevealing.h"

#include <memory>
#include <string>
#include <string_view>

namespace tolvane::app {

// Shows an item in the user's file manager: on the main executor it asks the session bus's
// `org.freedesktop.FileManager1` to select the item (ShowItems with its file URI), without
// waiting for the answer; when that call fails, it opens the item's parent folder with
// `xdg-open`, given the folder's file URI as its one argument (a URI never reads as an option).
// The opener runs in a session of its own with the root as working directory and no descriptor
// of the app; it is reaped when it ends and outlives the app if need be. Nothing is reported.
class FileManagerRevealer final : public FileRevealing, LoggerInjectable<FileManagerRevealer> {
 public:
  static constexpr std::string_view kLogTag = "FileManagerRevealer";
  static constexpr std::string_view kOpenerPath = "/usr/bin/xdg-open";
  static constexpr int kCallTimeoutMilliseconds = 10'000;

  // `executor`: the app's main executor (the GUI thread's), which outlives this object.
  // `opener`: the program started when the file manager cannot be asked (tests give a recorder).
  explicit FileManagerRevealer(async::Executor& executor, std::string opener = std::string(kOpenerPath));
  ~FileManagerRevealer() override;

  // Returns at once, from any thread.
  void reveal(const std::string& path) override;
  // Opens the folder itself in the file manager (ShowFolders with its file URI); when that call
  // fails, opens its URI with the opener. Returns at once, from any thread.
  void showFolder(const std::string& folder);

  // The item's file URI ("file://" and the path, percent-encoded as a URL path).
  [[nodiscard]] static std::string itemUri(const std::string& path);
  // The file URI of the folder that holds the item ("/" for the root itself).
  [[nodiscard]] static std::string parentFolderUri(const std::string& path);

 private:
  struct State;
  // Asks the file manager's `method` for `uri`; when that fails, opens `fallbackUri`.
  static void askOnMain(const std::shared_ptr<State>& state, const char* method, const std::string& uri,
                        const std::string& fallbackUri);
  static void open(const State& state, const std::string& uri);

  async::Executor& executor_;
  std::shared_ptr<State> state_;
};

}  // namespace tolvane::app
