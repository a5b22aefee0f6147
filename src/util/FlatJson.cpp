#include "util/FlatJson.h"

#include <cstdint>
#include <string>

namespace tolvane {
namespace {

class FlatReader {
 public:
  explicit FlatReader(std::string_view text) : text_(text) {}

  std::optional<nlohmann::json> object() {
    skipBlanks();
    if (!take('{')) return std::nullopt;
    nlohmann::json result = nlohmann::json::object();
    skipBlanks();
    if (!take('}')) {
      for (;;) {
        std::optional<std::string> key = string();
        if (!key) return std::nullopt;
        skipBlanks();
        if (!take(':')) return std::nullopt;
        skipBlanks();
        std::optional<nlohmann::json> item = value();
        if (!item) return std::nullopt;
        // The last of repeated keys wins, as with the full parser.
        result[*std::move(key)] = *std::move(item);
        skipBlanks();
        if (take(',')) {
          skipBlanks();
          continue;
        }
        if (take('}')) break;
        return std::nullopt;
      }
    }
    skipBlanks();
    if (at_ != text_.size()) return std::nullopt;
    return result;
  }

 private:
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  bool takeWord(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // JSON's four blanks only.
  void skipBlanks() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++at_;
    }
  }

  // Printable ASCII up to the closing quote; an escape, a control or a non-ASCII byte leaves the
  // text to the full parser (which unescapes and checks UTF-8).
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        std::string out(text_.substr(start, at_ - start));
        ++at_;
        return out;
      }
      if (c == '\\' || c < 0x20 || c >= 0x80) return std::nullopt;
      ++at_;
    }
    return std::nullopt;
  }

  std::optional<nlohmann::json> value() {
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '"') {
      auto text = string();
      if (!text) return std::nullopt;
      return nlohmann::json(*std::move(text));
    }
    if (takeWord("true")) return nlohmann::json(true);
    if (takeWord("false")) return nlohmann::json(false);
    if (takeWord("null")) return nlohmann::json(nullptr);
    return number();
  }

  // A whole number without leading zeros, short enough never to overflow; a fraction, an exponent
  // or a longer number leaves the text to the full parser.
  std::optional<nlohmann::json> number() {
    const bool negative = take('-');
    const std::size_t start = at_;
    std::uint64_t magnitude = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
      ++at_;
    }
    const std::size_t digits = at_ - start;
    if (digits == 0 || digits > 18 || (digits > 1 && text_[start] == '0')) return std::nullopt;
    if (at_ < text_.size()) {
      const char next = text_[at_];
      if (next == '.' || next == 'e' || next == 'E') return std::nullopt;
    }
    if (negative) return nlohmann::json(-static_cast<std::int64_t>(magnitude));
    return nlohmann::json(magnitude);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<nlohmann::json> parseFlatJsonObject(std::string_view text) { return FlatReader(text).object(); }

}  // namespace tolvane
