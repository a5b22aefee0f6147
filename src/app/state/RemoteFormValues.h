#pragma once

#include "core/model/RemoteStorageProviderDescriptor.h"
#include "frontend/RemoteStorage.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::app {

// What the remote storage form draws of a provider and decides about what was entered, kept apart
// from the widgets so it is tested as data.
namespace RemoteFormValues {

using Descriptor = RemoteStorageProviderDescriptor;
using Field = Descriptor::Field;
using Values = std::map<std::string, std::string>;

// The rows of the form: every required field, then every optional one, each list in its order.
[[nodiscard]] std::vector<Field> orderedFields(const Descriptor& descriptor);

// The caption above a field: its label, followed by " (optional)" when the descriptor does not
// count it as required and the label does not already end so.
[[nodiscard]] std::string caption(const Descriptor& descriptor, const Field& field);

// One entry of a select field's menu: the value it stands for and what it shows.
struct SelectEntry {
  std::string value;
  std::string text;

  bool operator==(const SelectEntry&) const = default;
};
// The empty entry (no text, the empty value), then one entry per allowed value in ascending
// order of the values by Unicode scalar (UTF-8 bytes compared as unsigned), showing the value
// alone when it equals its text, else value " — " text.
[[nodiscard]] std::vector<SelectEntry> selectEntries(const Field& field);

// A typed secret as it is stored: without white space and line breaks at either end.
[[nodiscard]] std::string storedSecret(std::string_view typed);

// Whether every field the descriptor counts as required holds a value that is not blank (white
// space and line breaks alone count as blank; an absent key as empty), looked up in `secrets` for
// secret fields and in `fieldValues` for the others. True when nothing is required.
[[nodiscard]] bool hasRequiredValues(const Descriptor& descriptor, const Values& fieldValues, const Values& secrets);

}  // namespace RemoteFormValues
}  // namespace tolvane::app
