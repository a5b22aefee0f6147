/*
 * Turns a launch mode into its fixed start-up choices. Production keeps the defaults written in
 * the struct; the other modes list all nine fields by position, so the values must follow the
 * header's declaration order, and two neighbouring bools could change places without a compile
 * error.
 */
#include "app/state/AppBootConfiguration.h"

namespace tolvane::app {

AppBootConfiguration AppBootConfiguration::forLaunchMode(LaunchMode mode) {
  using Backend = BackendKind;
  using Mode = RepositoryMode;
  using Root = RepositoryRoot;
  using Channel = NotificationChannel;
  switch (mode) {
    case LaunchMode::production: return AppBootConfiguration{};
    case LaunchMode::preview:
      return AppBootConfiguration{
          Backend::stub, Mode::inMemory, Root::applicationSupport, false, false, true, Channel::local, false, false};
    case LaunchMode::uiTest:
      return AppBootConfiguration{Backend::stub, Mode::sqlite, Root::temporary, false, false, true, Channel::recording,
                                  true,          false};
    case LaunchMode::unitTest:
      return AppBootConfiguration{Backend::stub, Mode::inMemory,     Root::temporary, false, false,
                                  true,          Channel::recording, false,           false};
  }
  // A value that no case names starts as production does.
  return AppBootConfiguration{};
}

}  // namespace tolvane::app
