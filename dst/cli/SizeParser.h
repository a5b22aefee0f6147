#pragma once

#include "core/model/VolumeSize.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvane::cli {

// Turns the text of `--size` into a volume size: digits, then a unit of MB/M or GB/G in any case,
// white space anywhere ignored ("512MB", " 2g ", "1 024 mb").
class SizeParser {
 public:
  class ParseError : public std::runtime_error {
   public:
    enum class Case { malformed, unknownUnit, empty, nonPositive };

    [[nodiscard]] static ParseError malformed(std::string input);
    [[nodiscard]] static ParseError unknownUnit(std::string unit);
    [[nodiscard]] static ParseError empty();
    [[nodiscard]] static ParseError nonPositive();

    [[nodiscard]] Case kind() const { return kind_; }
    // The input (malformed) or the unit (unknownUnit) as the user wrote it; empty otherwise.
    [[nodiscard]] const std::string& payload() const { return payload_; }

   private:
    ParseError(Case kind, std::string payload, const std::string& text)
        : std::runtime_error(text), kind_(kind), payload_(std::move(payload)) {}
    Case kind_;
    std::string payload_;
  };

  [[nodiscard]] static VolumeSize parse(std::string_view text);
};

}  // namespace tolvane::cli
