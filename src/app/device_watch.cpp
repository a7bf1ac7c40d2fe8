#include "app/device_watch.h"

#include <libudev.h>

#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <cctype>
#include <filesystem>
#include <system_error>

#include "link/transport.h"

namespace torvex::app {
namespace {

// "torvex-sim-NAME.sock" -> "NAME"; empty for anything else.
std::string SimulatorName(const std::string& file) {
  const std::string_view f(file);
  if (f.size() <= link::kSimSocketPrefix.size() + link::kSimSocketSuffix.size()) return {};
  if (!f.starts_with(link::kSimSocketPrefix) || !f.ends_with(link::kSimSocketSuffix)) return {};
  return std::string(f.substr(link::kSimSocketPrefix.size(),
                              f.size() - link::kSimSocketPrefix.size() - link::kSimSocketSuffix.size()));
}

// Whether a hidraw device belongs to our programmer: its HID parent names vendor and product.
bool IsProgrammer(udev_device* dev) {
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
  return hid != nullptr && IsProgrammerHidId(udev_device_get_property_value(hid, "HID_ID"));
}

}  // namespace

bool IsProgrammerHidId(const char* id) {
  if (id == nullptr) return false;
  std::string upper(id);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find(":000003EC:00000206") != std::string::npos;
}

DeviceWatch::DeviceWatch(Report arrival, Report removal, QObject* parent)
    : QObject(parent), m_arrival(std::move(arrival)), m_removal(std::move(removal)) {}

DeviceWatch::~DeviceWatch() {
  delete m_notifier;
  if (m_monitor != nullptr) udev_monitor_unref(m_monitor);
  if (m_udev != nullptr) udev_unref(m_udev);
}

bool DeviceWatch::Start(bool watchUsb) {
  const bool usb = watchUsb && StartUdev();
  m_runtimeDir = link::RuntimeDir();
  bool sims = false;
  if (!m_runtimeDir.empty()) {
    m_dirWatch = new QFileSystemWatcher(this);
    sims = m_dirWatch->addPath(QString::fromStdString(m_runtimeDir));
    connect(m_dirWatch, &QFileSystemWatcher::directoryChanged, this, [this] { RescanSimulators(); });
    // Simulators already running are present, not arriving.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(m_runtimeDir, ec)) {
      const std::string name = SimulatorName(e.path().filename().string());
      if (!name.empty()) m_simulators.insert(name);
    }
  }
  return usb || sims;
}

bool DeviceWatch::StartUdev() {
  m_udev = udev_new();
  if (m_udev == nullptr) return false;
  m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  if (m_monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(m_monitor) < 0) {
    return false;
  }
  // Programmers already plugged in, so their removal is recognised.
  if (udev_enumerate* list = udev_enumerate_new(m_udev)) {
    udev_enumerate_add_match_subsystem(list, "hidraw");
    udev_enumerate_scan_devices(list);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list)) {
      udev_device* dev = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
      if (dev == nullptr) continue;
      if (const char* node = udev_device_get_devnode(dev); node != nullptr && IsProgrammer(dev)) {
        m_usbNodes.insert(node);
      }
      udev_device_unref(dev);
    }
    udev_enumerate_unref(list);
  }
  m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnUdevReady(); });
  return true;
}

void DeviceWatch::OnUdevReady() {
  udev_device* dev = udev_monitor_receive_device(m_monitor);
  if (dev == nullptr) return;
  const char* action = udev_device_get_action(dev);
  const char* node = udev_device_get_devnode(dev);
  if (action != nullptr && node != nullptr) {
    const std::string path = link::HidDevicePath(node);
    const std::string_view a(action);
    // A departing node cannot be asked which product it was, so removals are recognised by
    // the nodes seen arriving (or present at start).
    if (a == "add" && IsProgrammer(dev)) {
      m_usbNodes.insert(node);
      m_arrival(path);
    } else if (a == "remove" && m_usbNodes.erase(node) > 0) {
      m_removal(path);
    }
  }
  udev_device_unref(dev);
}

void DeviceWatch::RescanSimulators() {
  std::set<std::string> now;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(m_runtimeDir, ec)) {
    const std::string name = SimulatorName(e.path().filename().string());
    if (!name.empty()) now.insert(name);
  }
  for (const std::string& gone : m_simulators) {
    if (!now.contains(gone)) m_removal(link::SimDevicePath(gone));
  }
  for (const std::string& added : now) {
    if (!m_simulators.contains(added)) m_arrival(link::SimDevicePath(added));
  }
  m_simulators = std::move(now);
}

}  // namespace torvex::app
