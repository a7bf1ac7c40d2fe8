// torvex: the desktop window.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app/app_paths.h"
#include "app/dialogs.h"
#include "app/main_window.h"
#include "link/zodad_impl.h"

int main(int argc, char** argv) {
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
  QApplication::setApplicationVersion(QStringLiteral(TORVEX_VERSION));

  const torvex::app::AppPaths paths = torvex::app::DefaultAppPaths();
  torvex::app::QtDialogs dialogs;
  torvex::app::MainWindow::Options options;
  options.settingsPath = paths.settings;
  options.firmwareDefault = paths.firmwareDefault;
  options.library = torvex::link::MakeZodad();
  options.dialogs = &dialogs;
  torvex::app::MainWindow window(std::move(options));
  window.show();
  return QApplication::exec();
}
