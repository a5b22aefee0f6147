/*
 * Sends log lines to syslog as single escaped lines and decides at startup whether they are also
 * copied to standard error. A call to log runs format, which checks the threshold, joins tag,
 * message and attributes and escapes the result, then passes it with the mapped priority to the
 * stored write function. The process-wide channel is set up by open, apart from any logger object,
 * so all loggers using the default writer share it.
 */
#include "observability/SyslogLogger.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace tolvane {

namespace {

// Whether a syslog daemon (journald) takes datagrams on /dev/log; without one syslog(3) drops
// every line silently.
bool syslogListens() {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Without a socket the answer is no, which makes open copy the lines to standard error.
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  // Connecting a datagram socket sends nothing; it fails when no socket is bound at that path.
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The high four bits give the first digit and the low four the second: 0x1b becomes \x1b.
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
  // Bounds for the second byte, narrowed below for four leads: E0 and F0 would otherwise allow
  // overlong forms, ED surrogates, and F4 values above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  // C0 and C1 are left out because they could only start overlong forms.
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
  // Must come before the reads below, which would otherwise run past the end of a text cut in
  // mid-sequence.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

SyslogLogger::SyslogLogger(std::optional<std::string> tag, LogSeverity severity)
    : SyslogLogger(std::move(tag), severity, &SyslogLogger::writeToSyslog) {}

SyslogLogger::SyslogLogger(std::optional<std::string> tag, LogSeverity severity, Write write)
    : tag_(std::move(tag)), severity_(severity), write_(std::move(write)) {}

void SyslogLogger::open(std::string identity, bool alsoStandardError) {
  // openlog keeps the pointer, not the text: the name lives as long as the process.
  static std::string openedIdentity;
  openedIdentity = std::move(identity);
  // The probe runs only when neither the caller nor a terminal has already asked for the copy.
  const bool copyToStandardError = alsoStandardError || ::isatty(STDERR_FILENO) == 1 || !syslogListens();
  ::openlog(openedIdentity.c_str(), LOG_PID | LOG_NDELAY | (copyToStandardError ? LOG_PERROR : 0), LOG_DAEMON);
}

std::optional<std::string> SyslogLogger::format(LogSeverity severity, std::string_view message,
                                                const LogAttributes& attributes) const {
  if (severity < severity_) return std::nullopt;
  std::string line;
  if (tag_) line = "[" + *tag_ + "] ";
  line += message;
  line += attributeSuffix(attributes);
  // Escaping comes last so that it covers the tag and the attributes as well as the message.
  return escaped(line);
}

int SyslogLogger::priority(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::debug: return LOG_DEBUG;
    case LogSeverity::info: return LOG_INFO;
    case LogSeverity::warning: return LOG_WARNING;
    case LogSeverity::error: return LOG_ERR;
    case LogSeverity::fatal: return LOG_CRIT;
  }
  // Reached only by a value outside the enumeration.
  return LOG_ERR;
}

void SyslogLogger::log(LogSeverity severity, std::string_view message, LogPrivacy /*privacy*/,
                       const LogAttributes& attributes) const {
  auto line = format(severity, message, attributes);
  if (line && write_) write_(priority(severity), *line);
}

LoggerPtr SyslogLogger::tagged(std::string tag) const {
  return std::make_shared<SyslogLogger>(std::move(tag), severity_, write_);
}

void SyslogLogger::writeToSyslog(int priority, std::string_view line) {
  ::syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
}

std::string SyslogLogger::escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8SequenceLength(text, i);
      // C1 controls (U+0080..U+009F) are two bytes, C2 80..C2 9F.
      const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
      if (length == 0 || c1) {
        // A malformed byte is escaped alone and scanning resumes right after it: E2 82 41 gives
        // \xe2\x82A, so the valid letter survives.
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
      // Doubled so that a backslash already in the text cannot be mistaken for the start of an
      // escape.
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

std::string SyslogLogger::escapedLine(std::string_view line) {
  // Only the last newline is spared: "a\n\n" keeps one and shows the other as an escape.
  if (line.ends_with('\n')) return escaped(line.substr(0, line.size() - 1)) + "\n";
  return escaped(line);
}

}  // namespace tolvane
