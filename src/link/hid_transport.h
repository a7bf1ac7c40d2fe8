// The part of the hidraw link that needs no programmer: the lock on the device node that keeps a
// second host out, and the error an open that fails reports. Linux only.
#pragma once

#include <string>

#include "link/transport.h"

namespace torvex::link {

// The kError* an errno of opening a device node means.
int ErrnoToError(int err);
// Whether another host holds the node (its lock is taken); false when it cannot be opened.
bool HeldElsewhere(const std::string& path);
// Opens the node: locks it, then opens it twice through hidapi.
OpenResult OpenHid(const std::string& path);

}  // namespace torvex::link
