#pragma once

namespace tolvane::app {

// Keeps the system from ending the app behind its quit handling while RAM content is unsaved.
// Each disable is matched by one enable; callers keep at most one disable outstanding.
class SuddenTermination {
 public:
  virtual ~SuddenTermination() = default;
  virtual void disable() = 0;
  virtual void enable() = 0;
};

}  // namespace tolvane::app
