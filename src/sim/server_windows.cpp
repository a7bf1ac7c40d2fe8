// Simulator processes serve Unix sockets, which the Windows build does not have yet; `sim`
// says so instead of starting.
#ifdef _WIN32
#include <cstdio>

#include "sim/server.h"

namespace torvex::sim {

int SimCommand(const std::vector<std::string>&) {
  std::fprintf(stderr, "torvex-sim: simulator processes are not available on Windows; use --sim\n");
  return 1;
}

}  // namespace torvex::sim
#endif
