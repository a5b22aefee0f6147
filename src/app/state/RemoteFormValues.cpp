#include "app/state/RemoteFormValues.h"

#include "util/Utf8.h"

#include <algorithm>

namespace tolvane::app::RemoteFormValues {
namespace {

constexpr std::string_view kOptionalSuffix = " (optional)";

}  // namespace

std::vector<Field> orderedFields(const Descriptor& descriptor) {
  std::vector<Field> fields = descriptor.requiredFields;
  fields.insert(fields.end(), descriptor.optionalFields.begin(), descriptor.optionalFields.end());
  return fields;
}

std::string caption(const Descriptor& descriptor, const Field& field) {
  if (descriptor.isRequired(field)) return field.label;
  // The catalogue writes some optional labels with the suffix already (the tool's prompt drops
  // it); saying it twice would read "(optional) (optional)".
  if (field.label.ends_with(kOptionalSuffix)) return field.label;
  return field.label + std::string(kOptionalSuffix);
}

std::vector<SelectEntry> selectEntries(const Field& field) {
  std::vector<SelectEntry> entries{{"", ""}};
  if (!field.allowedValues) return entries;
  // A std::map of std::string is ordered by char_traits<char>::compare, which compares the bytes
  // as unsigned char: for UTF-8 that is the order of the scalar values (not of UTF-16 units).
  for (const auto& [value, text] : *field.allowedValues) {
    entries.push_back({value, value == text ? value : value + " \u2014 " + text});
  }
  return entries;
}

std::string storedSecret(std::string_view typed) { return std::string(trimmingWhitespaceAndNewlines(typed)); }

bool hasRequiredValues(const Descriptor& descriptor, const Values& fieldValues, const Values& secrets) {
  return std::all_of(descriptor.requiredFields.begin(), descriptor.requiredFields.end(), [&](const Field& field) {
    const Values& values = field.kind == Descriptor::FieldKind::secret ? secrets : fieldValues;
    const auto it = values.find(field.key);
    return it != values.end() && !trimmingWhitespaceAndNewlines(it->second).empty();
  });
}

}  // namespace tolvane::app::RemoteFormValues
