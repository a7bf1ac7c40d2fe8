// Device arrival and removal for the window: a udev monitor on hidraw for real programmers, and
// for torvex-sim a watch on its runtime directory plus a watching connection to each simulator,
// whose end is the removal even when a killed simulator leaves its socket behind. Both report
// the device path the link library uses for the device, on the GUI thread.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "link/sim_net.h"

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
  // One simulator socket seen in the runtime directory, and our watching connection to it.
  struct Simulator {
    link::simnet::Handle handle = link::simnet::kNoHandle;
    std::unique_ptr<QSocketNotifier> notifier;
    bool announce = true;   // report its arrival once it answers (not for those present at start)
    bool answered = false;  // its greeting answer came
    bool present = false;   // the window takes it as plugged in
    ~Simulator();
  };

  bool StartUdev();
  void OnUdevReady();
  // Connects a watcher to the simulator `name`; false (and a dead one's socket removed) when
  // nothing serves it.
  bool Watch(const std::string& name, bool announce);
  void OnSimulatorReadable(const std::string& name);
  // The watching connection ended: the simulator is removed, and watched again if a live one
  // (a successor, or the same one telling it is unplugged) serves the name.
  void SimulatorEnded(const std::string& name);

  Report m_arrival;
  Report m_removal;
  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  QSocketNotifier* m_notifier = nullptr;
  QFileSystemWatcher* m_dirWatch = nullptr;
  std::string m_runtimeDir;
  std::map<std::string, std::unique_ptr<Simulator>> m_simulators;  // by name, the watched ones
  std::set<std::string> m_usbNodes;    // hidraw nodes of our programmers
};

}  // namespace torvex::app
