#include "app/app_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "jobs/settings.h"

namespace torvex::app {
namespace {

constexpr const char* kSettingsName = "TORVEX.ini";
constexpr const char* kFirmwareName = "diduz.hex";

}  // namespace

AppPaths ResolveAppPaths(const std::filesystem::path& exeDir, const char* xdgConfigHome, const char* home) {
  std::filesystem::path dir = exeDir;
  if (::access(exeDir.c_str(), W_OK) != 0) {
    if (xdgConfigHome != nullptr && *xdgConfigHome == '/') {
      dir = std::filesystem::path(xdgConfigHome) / "torvex";
    } else if (home != nullptr && *home != '\0') {
      dir = std::filesystem::path(home) / ".config" / "torvex";
    } else {
      // One per user: a shared name in /tmp would be anyone's to make first.
      dir = std::filesystem::temp_directory_path() / ("torvex-" + std::to_string(::getuid()));
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // a failure shows later as a settings write failure
  }
  return {dir / kSettingsName, dir / kFirmwareName};
}

AppPaths DefaultAppPaths() {
  return ResolveAppPaths(jobs::ExecutableDirectory(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

}  // namespace torvex::app
