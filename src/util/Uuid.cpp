/*
 * Converts identifiers between 16 bytes and their 36-character text, and makes random ones.
 * Reading and printing share one layout, with dashes before bytes 4, 6, 8 and 10, so text read in
 * either case prints in upper case.
 */
#include "util/Uuid.h"

#include <sys/random.h>

#include <cerrno>

#include <stdexcept>

namespace tolvane {
namespace {

int uuidHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = uuidHexDigit(text[i]);
    // The second digit is in range without a check: the groups between dashes have even lengths,
    // so the last pair starts at 34 and ends at 35.
    const int lo = uuidHexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return Uuid(bytes);
}

Uuid Uuid::random() {
  // The kernel's generator directly: an identifier is no reason to initialise OpenSSL, which costs
  // every command that touches no secret. 16 bytes never come back short once the pool is ready.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the system's random generator failed");
    filled += static_cast<std::size_t>(got);
  }
  // The high nibble becomes version 4 (0xAB turns into 0x4B), and the top two bits of byte 8
  // become the variant 10 (0xFF turns into 0xBF).
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::string Uuid::string() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace tolvane
