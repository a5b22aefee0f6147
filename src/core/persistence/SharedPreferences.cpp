#include "core/persistence/SharedPreferences.h"

#include "util/FileIO.h"
#include "util/SystemError.h"
#include "util/UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvane {
namespace {

// The settings are the user's alone; a reader sees the old object or the new one, never a part.
void writeAtomically(const std::filesystem::path& file, const std::string& bytes) {
  writeFileAtomically(file, bytes, 0600, Durability::durable);
}

std::optional<nlohmann::json> parseObject(const std::string& text) {
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

SharedPreferences::SharedPreferences(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<std::filesystem::path> SharedPreferences::defaultPath(const ProcessContext& context) {
  std::filesystem::path configHome;
  if (auto xdg = context.environment ? context.environment("XDG_CONFIG_HOME") : std::nullopt;
      xdg && !xdg->empty() && xdg->front() == '/') {
    configHome = *xdg;
  } else if (auto home = context.home()) {
    configHome = std::filesystem::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  return configHome / kFolderName / kFileName;
}

SharedPreferences SharedPreferences::standard(const ProcessContext& context) {
  // Without a home there is nowhere to keep settings: reads find nothing, writes fail.
  return SharedPreferences(defaultPath(context).value_or(std::filesystem::path()));
}

nlohmann::json SharedPreferences::load() const {
  if (file_.empty()) return nlohmann::json::object();
  std::error_code unreadable;
  auto text = readWholeFile(file_, unreadable);
  if (!text) return nlohmann::json::object();
  return parseObject(*text).value_or(nlohmann::json::object());
}

std::optional<nlohmann::json> SharedPreferences::value(std::string_view key) const {
  const nlohmann::json object = load();
  auto found = object.find(std::string(key));
  if (found == object.end()) return std::nullopt;
  return *found;
}

std::optional<bool> SharedPreferences::boolValue(std::string_view key) const {
  auto stored = value(key);
  if (!stored || !stored->is_boolean()) return std::nullopt;
  return stored->get<bool>();
}

void SharedPreferences::setValue(std::string_view key, nlohmann::json value) {
  update([&](nlohmann::json& object) { object[std::string(key)] = std::move(value); });
}

void SharedPreferences::removeValue(std::string_view key) {
  update([&](nlohmann::json& object) { object.erase(std::string(key)); });
}

void SharedPreferences::update(const std::function<void(nlohmann::json& object)>& change) {
  if (file_.empty()) throw std::system_error(ENOENT, std::generic_category(), "no home folder for preferences");
  // The settings are the user's alone.
  if (const auto error = createPrivateDirectories(file_.parent_path())) {
    throw std::system_error(error, "mkdir " + file_.parent_path().string());
  }
  // The lock lives beside the file: the file itself is replaced by rename, so a lock on it would
  // guard an inode that the next writer no longer opens.
  const std::filesystem::path lockPath = file_.string() + ".lock";
  platform::UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) throwErrno("open " + lockPath.string());
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throwErrno("flock " + lockPath.string());
  }

  nlohmann::json object = nlohmann::json::object();
  std::error_code unreadable;
  if (auto text = readWholeFile(file_, unreadable)) {
    if (auto parsed = parseObject(*text)) {
      object = std::move(*parsed);
    } else {
      writeAtomically(file_.string() + ".corrupt", *text);
    }
  }
  change(object);
  // nlohmann's object keeps its keys sorted; two-space indent like the other record files.
  writeAtomically(file_, object.dump(2) + "\n");
}

}  // namespace tolvane
