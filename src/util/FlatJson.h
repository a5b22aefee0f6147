#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace tolvane {

// The value of `text` when it is a flat JSON object whose values are all plain: strings of
// printable ASCII without escapes, whole numbers of at most 18 digits, true, false and null (a
// volume's stored options, for example). None for anything else, valid or not: the caller then
// hands the text to nlohmann::json::parse, which gives the same value for every text this accepts
// (numbers as unsigned when not negative, the last of repeated keys) and handles the rest. It
// reads such a text about ten times faster, which is what a command listing many volumes pays.
[[nodiscard]] std::optional<nlohmann::json> parseFlatJsonObject(std::string_view text);

}  // namespace tolvane
