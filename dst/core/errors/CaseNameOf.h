#pragma once

#include <string_view>
#include <variant>

namespace tolvane {

// The case name of a tagged-variant error: each case struct writes its name out as `kName`.
template <typename Variant>
[[nodiscard]] std::string_view caseNameOf(const Variant& value) {
  return std::visit([](const auto& c) -> std::string_view { return std::decay_t<decltype(c)>::kName; }, value);
}

}  // namespace tolvane
