// On Windows real programmers are reached through the maker's library (--library, or the
// Library setting), and simulator processes are not served yet: these listers find nothing, and
// the runtime directory is said to be unavailable.
#ifdef _WIN32
#include "link/transport.h"

namespace torvex::link {

namespace {

class NoLister final : public DeviceLister {
 public:
  std::vector<DeviceEntry> List() override { return {}; }
};

constexpr const char* kNoSimulators = "simulator processes are not available on Windows (use --sim)";

}  // namespace

std::unique_ptr<DeviceLister> MakeHidLister() { return std::make_unique<NoLister>(); }

std::unique_ptr<DeviceLister> MakeSocketLister(std::string) { return std::make_unique<NoLister>(); }

OpenResult OpenSimSocket(const std::string&) { return {nullptr, kErrorFileNotFound}; }

std::string SimSocketPath(const std::string& runtimeDir, std::string_view name) {
  return runtimeDir + "\\" + std::string(kSimSocketPrefix) + std::string(name) + std::string(kSimSocketSuffix);
}

std::string ResolveRuntimeDir(const char*, const char*, unsigned, const std::string&, std::string& error) {
  error = kNoSimulators;
  return {};
}

std::string RuntimeDir(std::string* error) {
  if (error != nullptr) *error = kNoSimulators;
  return {};
}

}  // namespace torvex::link
#endif
