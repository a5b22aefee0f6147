#include "helper/HelperLog.h"

#include "helper_protocol/HelperIdentity.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

namespace tolvane::helper {
namespace {

const std::string& identity() {
  static const std::string name(HelperIdentity::machServiceName);
  return name;
}

// Whether a syslog daemon (journald) takes datagrams on /dev/log; without one syslog(3) drops
// every line silently.
bool syslogListens() {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void appendHex(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xf];
}

// The length of the well-formed UTF-8 sequence at `i` (2 to 4), or 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string HelperLog::escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      // C1 controls (U+0080..U+009F) are two bytes, C2 80..C2 9F.
      const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
      if (length == 0 || c1) {
        for (std::size_t k = 0; k < (c1 ? 2 : 1); ++k) appendHex(out, static_cast<unsigned char>(text[i + k]));
        i += c1 ? 2 : 1;
        continue;
      }
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          appendHex(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

std::string HelperLog::escapedLine(std::string_view line) {
  if (line.ends_with('\n')) return escaped(line.substr(0, line.size() - 1)) + "\n";
  return escaped(line);
}

void HelperLog::open(bool alsoStandardError) {
  const bool copyToStandardError = alsoStandardError || ::isatty(STDERR_FILENO) == 1 || !syslogListens();
  ::openlog(identity().c_str(), LOG_PID | LOG_NDELAY | (copyToStandardError ? LOG_PERROR : 0), LOG_DAEMON);
}

void HelperLog::info(const std::string& message) { ::syslog(LOG_INFO, "%s", escaped(message).c_str()); }

void HelperLog::error(const std::string& message) { ::syslog(LOG_ERR, "%s", escaped(message).c_str()); }

}  // namespace tolvane::helper
