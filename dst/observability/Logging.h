#pragma once

#include "observability/LogAttributes.h"
#include "observability/LogSeverity.h"

#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

class Logging;
// Sinks are shared, immutable values: copying the pointer shares the sink and what it writes to;
// `tagged` hands out a new sink with its own tag.
using LoggerPtr = std::shared_ptr<const Logging>;

// A log sink. Every operation may be called from any thread and never reports a failure.
class Logging {
 public:
  virtual ~Logging() = default;

  virtual void log(LogSeverity severity, std::string_view message, LogPrivacy privacy,
                   const LogAttributes& attributes) const = 0;
  // A sink of the same kind that marks its lines with `tag` (tags replace, they do not accumulate).
  [[nodiscard]] virtual LoggerPtr tagged(std::string tag) const = 0;
  // Waits until every line handed to `log` so far is written. Sinks that write on the caller's
  // thread have nothing to wait for. Programs call it on the process logger before they exit.
  virtual void flush() const {}

  void debug(std::string_view message, LogPrivacy privacy = LogPrivacy::public_,
             const LogAttributes& attributes = {}) const {
    log(LogSeverity::debug, message, privacy, attributes);
  }
  void info(std::string_view message, LogPrivacy privacy = LogPrivacy::public_,
            const LogAttributes& attributes = {}) const {
    log(LogSeverity::info, message, privacy, attributes);
  }
  void warning(std::string_view message, LogPrivacy privacy = LogPrivacy::public_,
               const LogAttributes& attributes = {}) const {
    log(LogSeverity::warning, message, privacy, attributes);
  }
  void error(std::string_view message, LogPrivacy privacy = LogPrivacy::public_,
             const LogAttributes& attributes = {}) const {
    log(LogSeverity::error, message, privacy, attributes);
  }
  // Only marks the line; it does not stop the program.
  void fatal(std::string_view message, LogPrivacy privacy = LogPrivacy::public_,
             const LogAttributes& attributes = {}) const {
    log(LogSeverity::fatal, message, privacy, attributes);
  }

  // The tagged sink for a component: `T::kLogTag` is the component's short type name, written out
  // in the component because C++ cannot reflect it.
  template <typename T>
  [[nodiscard]] LoggerPtr taggedFor() const {
    return tagged(std::string(T::kLogTag));
  }

 protected:
  Logging() = default;
  Logging(const Logging&) = default;
  Logging& operator=(const Logging&) = default;
};

// The short name of a qualified type name: cut before the first "<", then the last non-empty piece
// between "." or "::" separators ("tolvane::Outer::Inner<int>" gives "Inner"); the cut text itself
// when there is no piece. For names that come from outside (another language's type names, a
// demangled name); our own components write their tag out as `kLogTag`.
[[nodiscard]] std::string tagName(std::string_view qualifiedName);

}  // namespace tolvane
