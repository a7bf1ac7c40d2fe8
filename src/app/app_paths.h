// Where the window keeps TORVEX.ini and looks for its default firmware "diduz.hex": beside the
// executable when that directory is writable (the portable layout), otherwise in
// $XDG_CONFIG_HOME/torvex (or ~/.config/torvex; with no home, the temporary directory's
// torvex-UID).
#pragma once

#include <filesystem>
#include <string>

namespace torvex::app {

struct AppPaths {
  std::filesystem::path settings;
  std::filesystem::path firmwareDefault;
};

// `exeDir` the executable's directory; `xdgConfigHome` and `home` as in the environment (may
// be null). The configuration directory is created when it is chosen.
AppPaths ResolveAppPaths(const std::filesystem::path& exeDir, const char* xdgConfigHome, const char* home);
AppPaths DefaultAppPaths();

}  // namespace torvex::app
