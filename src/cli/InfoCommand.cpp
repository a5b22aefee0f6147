/*
 * Shows one volume, as a JSON object for programs or a two-column table for people. execute
 * resolves the reference, probes the mount and, when mounted, the capacity, then hands these
 * values to one of the two renderers. Both leave out the capacity when there is none and the
 * storage part when the feature is off. The JSON tree is written by a recursive writer here, which
 * fixes the spacing and escaping independently of nlohmann's own dump layout.
 */
#include "cli/InfoCommand.h"

#include "cli/CLIDependencies.h"
#include "cli/ExitStatus.h"
#include "cli/Terminal.h"
#include "core/model/BuildSettings.h"
#include "core/model/FileComparisonMethod.h"
#include "frontend/RemoteStorage.h"
#include "frontend/VolumeStatus.h"
#include "util/Utf8.h"

#include <algorithm>
#include <stdexcept>

namespace tolvane::cli::InfoCommand {
namespace {

// The text is checked as a whole before anything is appended, so a throw leaves `out` without half
// a string.
void appendEscaped(std::string& out, const std::string& text) {
  if (!isValidUtf8(text)) throw std::invalid_argument("The data couldn't be written because it isn't in the correct format.");
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
          out += hex[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void appendValue(std::string& out, const nlohmann::json& value, std::size_t depth) {
  // Members sit one level deeper than the bracket that closes them: at depth 1 `inner` is four
  // spaces and `closing` two. The opening bracket gets no indentation, because it follows the key
  // or the indentation the caller has already written.
  const std::string inner((depth + 1) * 2, ' ');
  const std::string closing(depth * 2, ' ');
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    // nlohmann keeps object members ordered by key (byte order), which is the sorted order.
    out += "{\n";
    // The separator goes before each member except the first, so no comma trails the last one.
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      appendEscaped(out, key);
      out += " : ";
      appendValue(out, member, depth + 1);
    }
    out += "\n" + closing + "}";
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      appendValue(out, element, depth + 1);
    }
    out += "\n" + closing + "]";
  } else if (value.is_string()) {
    appendEscaped(out, value.get_ref<const std::string&>());
  } else {
    // Numbers, booleans and null have no layout of their own, so the library's text serves.
    out += value.dump();
  }
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

bool usesRemoteStorage(const VolumeOptions& options) {
  return options.syncEnabled && options.useRemoteStorage && options.remoteStorage.has_value();
}

bool featureRemoteStorageEnabled() {
  // A constant of the build, not read from the process environment, so the answer cannot change
  // during a run.
  constexpr std::string_view value = EnvironmentVariables::FEATURE_REMOTE_STORAGE_ENABLED;
  return !value.empty() && value != "0";
}

std::string serializeSortedPretty(const nlohmann::json& value) {
  std::string out;
  appendValue(out, value, 0);
  return out;
}

std::string renderJSON(const Volume& volume, bool mounted, const std::optional<VolumeCapacity>& capacity,
                       bool remoteStorageFeature) {
  const VolumeOptions& options = volume.options;
  nlohmann::json object = nlohmann::json::object();
  object["url"] = volume.url();
  object["name"] = volume.name();
  object["mountPath"] = volume.mountPath();
  object["size"] = volume.sizeLabel();
  object["sizeInMB"] = volume.sizeInMB();
  object["mounted"] = mounted;
  object["options"] = {
      {"mountAtLaunch", options.mountAtLaunch},
      {"syncEnabled", options.syncEnabled},
      {"nobrowse", options.nobrowse},
      {"fsEventsEnabled", options.fsEventsEnabled},
      {"periodicSyncEnabled", options.periodicSyncEnabled},
      {"periodicSyncIntervalMinutes", options.periodicSyncIntervalMinutes},
      {"persistenceFileComparisonMethod", std::string(rawValue(options.persistenceFileComparisonMethod))},
  };
  if (capacity) {
    object["capacity"] = {
        {"totalBytes", capacity->totalBytes()},
        {"freeBytes", capacity->freeBytes()},
        {"usedBytes", capacity->usedBytes()},
        {"percentUsed", capacity->percentUsed()},
    };
  }
  if (remoteStorageFeature) {
    nlohmann::json storage = nlohmann::json::object();
    // Present for local storage too, as {}, so a reader of the JSON finds the key in both cases.
    storage["providerSettings"] = nlohmann::json::object();
    if (usesRemoteStorage(options)) {
      storage["location"] = "remote";
      storage["provider"] = options.remoteStorage->descriptorId;
      // Keys and values go out as stored, empty values included; the table shows labels instead
      // and drops empty values.
      for (const auto& [key, fieldValue] : options.remoteStorage->fieldValues) storage["providerSettings"][key] = fieldValue;
    } else {
      storage["location"] = "local";
    }
    object["storage"] = std::move(storage);
  }
  return serializeSortedPretty(object);
}

std::string renderTable(const Volume& volume, bool mounted, const std::optional<VolumeCapacity>& capacity,
                        bool remoteStorageFeature) {
  const VolumeOptions& options = volume.options;
  std::vector<std::vector<std::string>> rows{
      {"url", volume.url()},
      {"name", volume.name()},
      {"mount-path", volume.mountPath()},
      {"size", volume.sizeLabel()},
      {"state", mounted ? "mounted" : "unmounted"},
  };
  if (remoteStorageFeature) {
    const bool remote = usesRemoteStorage(options);
    rows.push_back({"storage", remote ? "remote" : "local"});
    if (remote) {
      const RemoteVolumeConfiguration& configuration = *options.remoteStorage;
      rows.push_back({"  provider", configuration.descriptorId});
      for (const auto& [label, value] : providerSettings(configuration.descriptorId, configuration.fieldValues)) {
        // The two leading spaces make the setting read as a child of the "storage" row.
        rows.push_back({"  " + label, value});
      }
    }
  }
  if (capacity) {
    rows.push_back({"usage", capacity->usageLabel() + " (" + std::to_string(capacity->percentUsed()) + "% used)"});
    rows.push_back({"free", capacity->format(capacity->freeBytes())});
  }
  rows.push_back({"mount-at-launch", yesNo(options.mountAtLaunch)});
  rows.push_back({"sync-enabled", yesNo(options.syncEnabled)});
  rows.push_back({"nobrowse", yesNo(options.nobrowse)});
  rows.push_back({"periodic-sync", yesNo(options.periodicSyncEnabled)});
  // The table shows the interval only when it has an effect; the JSON gives it in both cases.
  if (options.periodicSyncEnabled) {
    rows.push_back({"sync-interval", std::to_string(options.periodicSyncIntervalMinutes) + " min"});
  }
  rows.push_back({"file-comparison-method", std::string(rawValue(options.persistenceFileComparisonMethod))});
  return formatTable({"FIELD", "VALUE"}, rows);
}

// Collects the labels by key first, then walks the values. With no provider the lookup stays empty
// and each value appears under its key. For a field with key "region" and label "Region", the
// value "eu" gives the row Region / eu, and a stored key the provider does not list keeps its own
// name.
SettingRows providerSettings(const std::optional<RemoteStorageProviderDescriptor>& provider,
                             const std::map<std::string, std::string>& fieldValues) {
  std::map<std::string, std::string> labels;
  if (provider) {
    auto record = [&labels](const std::vector<RemoteStorageProviderDescriptor::Field>& fields) {
      for (const auto& field : fields) {
        // A value stored under a secret field's key therefore shows up under the raw key. If a key
        // is in both lists, the optional field's label wins, since that list is recorded last.
        if (field.kind != RemoteStorageProviderDescriptor::FieldKind::secret) labels[field.key] = field.label;
      }
    };
    record(provider->requiredFields);
    record(provider->optionalFields);
  }
  SettingRows rows;
  // The map is already in ascending key order.
  for (const auto& [key, value] : fieldValues) {
    if (value.empty()) continue;
    const auto label = labels.find(key);
    rows.emplace_back(label == labels.end() ? key : label->second, value);
  }
  return rows;
}

SettingRows providerSettings(std::string_view providerId, const std::map<std::string, std::string>& fieldValues) {
  return providerSettings(frontend::bundledProviderWithId(providerId), fieldValues);
}

async::Task<int> execute(InfoOptions options, ParsedCommand command) {
  const CLIDependencies dependencies = CLIDependencies::make(command, false);
  const std::vector<Volume>& volumes = dependencies.volumes;
  const Volume volume = options.volumeRef.resolve(volumes);
  const bool mounted = frontend::isMounted(volume);
  // Without a mount there is no capacity to show, and both renderers then leave that part out.
  const std::optional<VolumeCapacity> capacity = mounted ? frontend::capacity(volume) : std::nullopt;
  // The feature flag is left to its default argument, the build's switch.
  printLine(options.json ? renderJSON(volume, mounted, capacity) : renderTable(volume, mounted, capacity));
  co_return ExitStatus::success;
}

}  // namespace tolvane::cli::InfoCommand
