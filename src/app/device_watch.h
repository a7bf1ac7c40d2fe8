// Device arrival and removal for the window: a udev monitor on hidraw for real programmers and
// a watch on the simulator's runtime directory for torvex-sim sockets. Both report the device
// path the link library uses for the device, on the GUI thread.
#pragma once

#include <QObject>

#include <functional>
#include <set>
#include <string>

class QFileSystemWatcher;
class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace torvex::app {

// Whether a HID device's HID_ID property ("0003:000003EC:00000206": bus, vendor, product) names
// our programmer; null when the device has none.
bool IsProgrammerHidId(const char* id);

class DeviceWatch final : public QObject {
  Q_OBJECT

 public:
  using Report = std::function<void(const std::string& path)>;

  DeviceWatch(Report arrival, Report removal, QObject* parent = nullptr);
  ~DeviceWatch() override;

  // Starts both watches; false when neither could be registered.
  bool Start(bool watchUsb = true);
  // Re-reads the simulator directory now (also run on every change the watch reports).
  void RescanSimulators();

 private:
  bool StartUdev();
  void OnUdevReady();

  Report m_arrival;
  Report m_removal;
  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  QSocketNotifier* m_notifier = nullptr;
  QFileSystemWatcher* m_dirWatch = nullptr;
  std::string m_runtimeDir;
  std::set<std::string> m_simulators;  // socket names seen in the runtime directory
  std::set<std::string> m_usbNodes;    // hidraw nodes of our programmers
};

}  // namespace torvex::app
