// How the library names programmers, the same on every system.
#include <algorithm>
#include <cctype>

#include "image/text.h"
#include "link/transport.h"

namespace torvex::link {

// Keeps only the last path component, upper-cased, so "/dev/hidraw3" becomes the prefix plus
// "#HIDRAW3".
std::string HidDevicePath(std::string_view hidrawPath) {
  const std::size_t slash = hidrawPath.rfind('/');
  std::string node(slash == std::string_view::npos ? hidrawPath : hidrawPath.substr(slash + 1));
  std::transform(node.begin(), node.end(), node.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return std::string(kDevicePathPrefix) + "#" + node;
}

std::string HidSerialText(const wchar_t* serial) { return image::WideText(serial); }

// Unlike HidDevicePath, this keeps the name's case and any slashes as given.
std::string SimDevicePath(std::string_view name) {
  return std::string(kDevicePathPrefix) + "#SIM&" + std::string(name);
}

}  // namespace torvex::link
