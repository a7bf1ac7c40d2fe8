/*
 * Reports programmer arrival and removal from two sources, each through the arrival and removal
 * callbacks given at construction. For USB, a udev monitor on hidraw is read whenever its socket
 * is readable; programmers are told apart by their HID parent's HID_ID, and the nodes already
 * present are enumerated first so that their later removal is recognised. For simulators, a
 * directory watch on the runtime directory triggers a rescan that compares socket names with the
 * watched map. Each new name gets a connection that sends one watch byte, and the first byte it
 * answers decides whether the simulator counts as plugged in. When that connection ends, the
 * simulator counts as removed.
 */
#include "app/device_watch.h"

#include <libudev.h>

#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "link/transport.h"

namespace torvex::app {
namespace {

namespace net = link::simnet;

// "torvex-sim-NAME.sock" -> "NAME"; empty for anything else.
std::string SimulatorName(const std::string& file) {
  const std::string_view f(file);
  // The name must have at least one character: "torvex-sim-.sock" alone gives an empty result, the
  // same as a file that does not match.
  if (f.size() <= link::kSimSocketPrefix.size() + link::kSimSocketSuffix.size()) return {};
  if (!f.starts_with(link::kSimSocketPrefix) || !f.ends_with(link::kSimSocketSuffix)) return {};
  return std::string(f.substr(link::kSimSocketPrefix.size(),
                              f.size() - link::kSimSocketPrefix.size() - link::kSimSocketSuffix.size()));
}

std::set<std::string> SimulatorsIn(const std::string& dir) {
  std::set<std::string> names;
  // The error_code form never throws: a missing or unreadable runtime directory simply yields no
  // names.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = SimulatorName(e.path().filename().string());
    if (!name.empty()) names.insert(name);
  }
  return names;
}

// Whether a hidraw device belongs to our programmer: its HID parent names vendor and product.
bool IsProgrammer(udev_device* dev) {
  // The parent returned here belongs to `dev` and is not unreferenced separately; only `dev` is
  // released by the caller.
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
  return hid != nullptr && IsProgrammerHidId(udev_device_get_property_value(hid, "HID_ID"));
}

}  // namespace

bool IsProgrammerHidId(const char* id) {
  if (id == nullptr) return false;
  std::string upper(id);
  // Upper-cased first, so a property written in lower-case hex still matches the upper-case
  // pattern; the bus field before it may be anything, since this is a substring search.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find(":000003EC:00000206") != std::string::npos;
}

DeviceWatch::DeviceWatch(Report arrival, Report removal, QObject* parent)
    : QObject(parent), m_arrival(std::move(arrival)), m_removal(std::move(removal)) {}

DeviceWatch::~DeviceWatch() {
  // The notifier watches the monitor's descriptor, so it goes before the monitor is unreferenced.
  delete m_notifier;
  if (m_monitor != nullptr) udev_monitor_unref(m_monitor);
  if (m_udev != nullptr) udev_unref(m_udev);
}

DeviceWatch::Simulator::~Simulator() {
  // The notifier stops watching the descriptor before the descriptor is closed.
  notifier.reset();
  net::CloseHandle(handle);
}

bool DeviceWatch::Start(bool watchUsb) {
  // With `watchUsb` false, udev is never touched, and only the simulator watch can make Start
  // succeed.
  const bool usb = watchUsb && StartUdev();
  m_runtimeDir = link::RuntimeDir();
  bool sims = false;
  if (!m_runtimeDir.empty()) {
    m_dirWatch = new QFileSystemWatcher(this);
    sims = m_dirWatch->addPath(QString::fromStdString(m_runtimeDir));
    connect(m_dirWatch, &QFileSystemWatcher::directoryChanged, this, [this] { RescanSimulators(); });
    // Simulators already running are present, not arriving.
    for (const std::string& name : SimulatorsIn(m_runtimeDir)) Watch(name, false);
  }
  return usb || sims;
}

bool DeviceWatch::StartUdev() {
  m_udev = udev_new();
  if (m_udev == nullptr) return false;
  m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  // On failure, m_udev and m_monitor stay set and are released by the destructor; no notifier is
  // made, so no USB events arrive.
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
        // Keyed by the raw devnode, as OnUdevReady erases it, and not by the link path that is
        // reported.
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
  // One device is taken for each readiness signal; if more are queued, the notifier fires again.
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
  const std::set<std::string> now = SimulatorsIn(m_runtimeDir);
  // The reports run window code; the map is settled before any of them.
  std::vector<std::string> removed;
  for (auto it = m_simulators.begin(); it != m_simulators.end();) {
    if (now.contains(it->first)) {
      ++it;
      continue;
    }
    // A name that vanished before it answered was never reported as arriving, so no removal is
    // reported for it either; erasing it destroys the Simulator, which closes its connection.
    if (it->second->present) removed.push_back(it->first);
    it = m_simulators.erase(it);
  }
  for (const std::string& name : now) {
    if (!m_simulators.contains(name)) Watch(name, true);
  }
  for (const std::string& name : removed) m_removal(link::SimDevicePath(name));
}

bool DeviceWatch::Watch(const std::string& name, bool announce) {
  const std::string node = link::SimSocketPath(m_runtimeDir, name);
  const net::Handle handle = net::Connect(node);
  if (handle == net::kNoHandle) {
    net::RemoveIfDead(node);  // a killed simulator's: no programmer, now or at the next look
    return false;
  }
  // The single watch byte asks the simulator to answer; if it cannot be sent, nothing is kept, and
  // the next directory change tries the name again.
  if (net::RawSend(handle, &link::kSockWatch, 1) != 1) {
    net::CloseHandle(handle);
    return false;
  }
  auto sim = std::make_unique<Simulator>();
  sim->handle = handle;
  sim->announce = announce;
  sim->present = !announce;  // one running at start is there until it says otherwise
  sim->notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(handle), QSocketNotifier::Read);
  // The lambda looks the name up again on each signal, so a signal for a simulator already erased
  // does nothing.
  connect(sim->notifier.get(), &QSocketNotifier::activated, this, [this, name] { OnSimulatorReadable(name); });
  m_simulators[name] = std::move(sim);
  return true;
}

void DeviceWatch::OnSimulatorReadable(const std::string& name) {
  const auto it = m_simulators.find(name);
  if (it == m_simulators.end()) return;
  Simulator& sim = *it->second;
  std::uint8_t answer[64];
  const long n = net::RawRecv(sim.handle, answer, sizeof answer);
  // A wake with nothing to read yet is ignored.
  if (n == net::kAgain) return;
  if (n <= 0) return SimulatorEnded(name);
  if (sim.answered) return;  // nothing follows the answer; whatever does is no news
  sim.answered = true;
  const bool plugged = answer[0] != link::kSockAbsent;
  // A simulator found at start (announce false, present true) that answers "absent" just becomes
  // not present, with no report; a new one (announce true, present false) that answers "plugged"
  // is reported as arriving.
  const bool arrived = plugged && !sim.present && sim.announce;
  sim.present = plugged;
  if (arrived) m_arrival(link::SimDevicePath(name));
}

void DeviceWatch::SimulatorEnded(const std::string& name) {
  const auto it = m_simulators.find(name);
  if (it == m_simulators.end()) return;
  // Both flags are copied before the erase destroys the Simulator.
  const bool present = it->second->present;
  const bool answered = it->second->answered;
  m_simulators.erase(it);
  const std::string node = link::SimSocketPath(m_runtimeDir, name);
  net::RemoveIfDead(node);
  // One that hung up without answering doesn't know watchers: the next directory change tries
  // again, rather than a loop here.
  std::error_code ec;
  // A successor is watched with announce true, so after the removal below it is reported again
  // only once it answers "plugged".
  if (answered && std::filesystem::exists(node, ec)) Watch(name, true);
  if (present) m_removal(link::SimDevicePath(name));
}

}  // namespace torvex::app
