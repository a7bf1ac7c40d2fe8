// The narrow way worker code reaches the window: the desktop application, the CLI and the
// tests each implement it. Calls may come from any thread; SendMessage blocks until handled.
#pragma once

#include <cstdint>
#include <string_view>

namespace torvex::link {

enum class BeepKind { Error, Ok };  // icon-hand beep, plain beep

// The controls worker code touches. Dialog ids repeat across pages, so each is named with
// its page; the comment gives the page's own id.
enum class Control {
  IspConnect,     // programming page 1021, "烧录器连接" / "烧录器断开"
  IspProgram,     // programming page 1042, "烧录"
  IspLinkIcon,    // programming page 1030, enabled while connected
  BootEnable,     // firmware page 1027, "使能固件更新"
  BootStart,      // firmware page 1026, "启动固件更新"
  MainChecksum,   // main window static 1041, "CKSUM: 0x%04x" of the prepared job
};

// Window messages worker code sends to the main window, numbered WM_USER + n as the window
// handles them.
namespace msg {
inline constexpr int kUser = 0x0400;
inline constexpr int kConnectToggle = kUser + 100;
inline constexpr int kFwMode = kUser + 101;
inline constexpr int kFwUpdate = kUser + 102;
inline constexpr int kFail = kUser + 105;
inline constexpr int kPass = kUser + 106;
inline constexpr int kJobDone = kUser + 108;  // after every received packet
inline constexpr int kDetectResult = kUser + 110;
inline constexpr int kTestResult = kUser + 112;
inline constexpr int kErrorStatistics = kUser + 114;
}  // namespace msg

class UiPort {
 public:
  virtual ~UiPort() = default;

  // One finished screen line (stamp and text, no trailing "\r\n"); the log view adds it.
  virtual void AppendLog(std::string_view line) = 0;
  // Replaces the whole log text (the senders' failure reports do this).
  virtual void ReplaceLog(std::string_view text) = 0;
  virtual void SetProgress(int position) = 0;
  virtual void EnableControl(Control control, bool enabled) = 0;
  // `caption` is the Chinese source (a key of the core's catalog), never a translation: the front
  // door shows it in its own language and can show it again when the language changes.
  virtual void SetCaption(Control control, std::string_view caption) = 0;
  virtual std::intptr_t SendMessage(int message, std::intptr_t wParam = 0, std::intptr_t lParam = 0) = 0;
  virtual void Beep(BeepKind kind) = 0;
  // A message box for a direct user mistake (the voltage warning); the caller goes on when it
  // is closed. Front doors without a window leave it to the log line that always accompanies it.
  // The core passes both texts through lang::Tr before calling, so they arrive in the current
  // language and are shown as they are.
  virtual void ShowMessage(std::string_view text, std::string_view caption) {
    (void)text;
    (void)caption;
  }
};

}  // namespace torvex::link
