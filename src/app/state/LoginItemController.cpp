#include "app/state/LoginItemController.h"

#include "frontend/AnalyticsConsent.h"
#include "frontend/Preferences.h"
#include "util/FileIO.h"
#include "util/Strings.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#ifndef TOLVANE_INSTALL_BINDIR
#error "TOLVANE_INSTALL_BINDIR must name the installation's program folder"
#endif

namespace tolvane::app {
namespace {

constexpr mode_t kEntryMode = 0644;

// A value of the Exec key: the program alone when nothing in it needs quoting, else in double
// quotes with the characters the entry format reserves inside quotes ("`$\) escaped by a
// backslash; "%" is always doubled (a field code otherwise). The key's value is a string, whose own
// escaping doubles every backslash once more, the quoting ones included.
std::string execValue(std::string_view program) {
  constexpr std::string_view kPlain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._+-,:@";
  const bool plain = program.find_first_not_of(kPlain) == std::string_view::npos;
  std::string value;
  if (!plain) value.push_back('"');
  for (const char c : program) {
    if (c == '%') {
      value.append("%%");
      continue;
    }
    if (c == '\n') {
      value.append("\\n");
      continue;
    }
    const bool reserved = c == '"' || c == '`' || c == '$' || c == '\\';
    if (!plain && reserved) value.append("\\\\");
    if (c == '\\') {
      value.append("\\\\");
      continue;
    }
    value.push_back(c);
  }
  if (!plain) value.push_back('"');
  return value;
}

// Whether the entry's main group says Hidden=true.
bool saysHidden(std::string_view text) {
  bool inMainGroup = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with('[')) {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (trimmed(line.substr(0, equals)) == "Hidden") return trimmed(line.substr(equals + 1)) == "true";
  }
  return false;
}

}  // namespace

LoginItemController::LoginItemController(std::filesystem::path autostartDirectory, std::string executable)
    : autostartDirectory_(std::move(autostartDirectory)), executable_(std::move(executable)) {}

LoginItemController LoginItemController::standard(const ProcessContext& context) {
  // The preferences file lies in "<config home>/Tolvane/": its rule for the config home is the one
  // the desktop uses for the autostart folder as well.
  const auto preferences = frontend::PreferencesFile::defaultPath(context);
  std::filesystem::path directory;
  if (preferences) directory = preferences->parent_path().parent_path() / "autostart";
  return LoginItemController(std::move(directory), installedExecutable());
}

std::string LoginItemController::installedExecutable() { return std::string(TOLVANE_INSTALL_BINDIR) + "/Tolvane"; }

std::filesystem::path LoginItemController::entryPath() const {
  if (autostartDirectory_.empty()) return {};
  return autostartDirectory_ / kEntryName;
}

std::string LoginItemController::entryText(std::string_view executable) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=Tolvane\n"
      "Comment=Turn folders into RAM-backed volumes that are saved back to disk or a remote\n"
      "Exec=";
  text.append(execValue(executable));
  text.append(
      "\n"
      "Icon=tolvane\n"
      "Terminal=false\n");
  return text;
}

void LoginItemController::register_() const {
  if (autostartDirectory_.empty()) {
    log()->warning("Cannot register the autostart entry: the user has no home folder");
    return;
  }
  if (const auto error = createPrivateDirectories(autostartDirectory_)) {
    log()->warning("Cannot register the autostart entry: creating " + autostartDirectory_.string() +
                   " failed: " + error.message());
    return;
  }
  try {
    writeFileAtomically(entryPath(), entryText(executable_), kEntryMode, Durability::durable);
  } catch (const std::system_error& error) {
    log()->warning("Cannot register the autostart entry " + entryPath().string() + ": " + error.what());
  }
}

void LoginItemController::unregister() const {
  if (autostartDirectory_.empty()) return;
  std::error_code error;
  std::filesystem::remove(entryPath(), error);
  if (error) log()->warning("Cannot unregister the autostart entry " + entryPath().string() + ": " + error.message());
}

LoginItemController::Status LoginItemController::status() const {
  if (autostartDirectory_.empty()) return Status::notRegistered;
  std::error_code error;
  const auto text = readWholeFile(entryPath(), error);
  if (!text) {
    if (error != std::errc::no_such_file_or_directory) {
      log()->warning("Cannot read the autostart entry " + entryPath().string() + ": " + error.message());
    }
    return Status::notRegistered;
  }
  return saysHidden(*text) ? Status::disabled : Status::enabled;
}

}  // namespace tolvane::app
