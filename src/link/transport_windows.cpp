// On Windows real programmers are reached through the maker's library (--library, or the
// Library setting): the hidraw lister finds nothing there.
#ifdef _WIN32
#include "link/transport.h"

namespace torvex::link {

namespace {

class NoLister final : public DeviceLister {
 public:
  std::vector<DeviceEntry> List() override { return {}; }
};

}  // namespace

std::unique_ptr<DeviceLister> MakeHidLister() { return std::make_unique<NoLister>(); }

}  // namespace torvex::link
#endif
