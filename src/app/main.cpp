// torvex: the desktop window.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/app_paths.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "link/zodad_impl.h"
#include "version.h"

namespace {

// Printed on --help to stdout, and after an unknown argument to stderr.
constexpr char kUsage[] =
    "usage: torvex [--settings FILE] [--open FIRMWARE]\n"
    "  --settings FILE    use FILE as TORVEX.ini instead of the one beside the program\n"
    "  --open FIRMWARE    put FIRMWARE into the file row, as the open-file dialog would\n";

}  // namespace

int main(int argc, char** argv) {
  std::string settings;
  std::string open;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given last without its value fails this test and falls through to the error:
    // "torvex --open" exits 2 with "unknown argument '--open'".
    if ((a == "--settings" || a == "--open") && i + 1 < argc) {
      (a == "--settings" ? settings : open) = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "torvex: unknown argument '%s'\n%s", a.c_str(), kUsage);
      // Usage errors exit with 2, like the missing-display check below, while --help exits with 0.
      return 2;
    }
  }
  // Checked before QApplication is built, so a missing display gets this explanation; any
  // non-empty QT_QPA_PLATFORM skips the check.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if ((platform == nullptr || *platform == '\0') && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr,
                 "torvex: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset).\n"
                 "Run it in a desktop session, under xvfb-run, or use torvex-cli for headless work.\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("torvex"));
  QApplication::setApplicationVersion(QString::fromUtf8(torvex::Version()));

  torvex::app::AppPaths paths = torvex::app::DefaultAppPaths();
  if (!settings.empty()) {
    // --settings moves both files: the ini is the given file, and the default firmware is looked
    // for in that file's directory instead.
    paths.settings = std::filesystem::absolute(settings);
    paths.firmwareDefault = paths.settings.parent_path() / "diduz.hex";
  }
  torvex::app::QtDialogs dialogs;
  torvex::app::MainWindow::Options options;
  options.settingsPath = paths.settings;
  options.firmwareDefault = paths.firmwareDefault;
  options.library = torvex::link::MakeZodad();
  options.dialogs = &dialogs;
  torvex::app::MainWindow window(std::move(options));
  window.show();
  // Relative paths are taken against the current directory; the file goes through the same checks
  // as a file chosen in the dialog, after the window is shown so that any warning box has a parent
  // on screen.
  if (!open.empty()) window.OpenFileChosen(QString::fromLocal8Bit(std::filesystem::absolute(open).c_str()));
  return QApplication::exec();
}
