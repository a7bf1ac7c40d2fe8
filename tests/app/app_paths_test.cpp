// Where the window keeps TORVEX.ini: beside the program when its directory is writable, else in
// the user's configuration directory, found from XDG_CONFIG_HOME and HOME as the environment
// gives them.
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/app_paths.h"
#include "test_support.h"

using namespace torvex::app;

namespace {

struct Case {
  const char* name;
  bool programDirWritable;
  const char* xdg;   // "" stands for unset; "@" for the scratch directory's "xdg"
  const char* home;  // likewise, "@" for its "home"
  std::string expectedDir;  // below the scratch directory, "<tmp>" for the temporary directory
};

}  // namespace

class AppPathsTest : public QObject {
  Q_OBJECT

 private slots:
  // Every case runs as an ordinary user (root writes anywhere), owning the scratch directory as
  // a user owns their home.
  void settingsGoBesideAWritableProgramElseToTheUsersConfiguration() {
    torvex::test::TempDir dir;
    const std::string root = dir.Path("");
    std::filesystem::create_directories(dir.Path("portable"));
    std::filesystem::create_directories(dir.Path("installed"));
    std::filesystem::create_directories(dir.Path("tmp"));
    const std::string uid = std::to_string(::geteuid() == 0 ? torvex::test::kNobody : ::geteuid());
    const std::vector<Case> cases = {
        {"a writable program directory wins", true, "@", "@", "portable"},
        {"XDG_CONFIG_HOME", false, "@", "@", "xdg/torvex"},
        {"a relative XDG_CONFIG_HOME is ignored", false, "relative/dir", "@", "home/.config/torvex"},
        {"XDG_CONFIG_HOME unset", false, "", "@", "home/.config/torvex"},
        {"XDG_CONFIG_HOME without a home", false, "@", "", "xdg/torvex"},
        {"neither set", false, "", "", "tmp/torvex-" + uid},
    };
    if (::geteuid() == 0) {
      for (const char* name : {"", "portable", "installed", "tmp"}) {
        QVERIFY(::chown(dir.Path(name).c_str(), torvex::test::kNobody, torvex::test::kNobody) == 0);
      }
    }
    QVERIFY(::chmod(dir.Path("installed").c_str(), 0555) == 0);
    QVERIFY(cases.size() < 7);  // one bit of the child's exit code each
    const int failed = torvex::test::AsOrdinaryUser([&] {
      ::setenv("TMPDIR", dir.Path("tmp").c_str(), 1);  // where "no home at all" ends up
      int wrong = 0;
      for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto value = [&](const char* v, const char* name) {
          return std::string(v) == "@" ? dir.Path(name) : std::string(v);
        };
        const std::string xdg = value(c.xdg, "xdg");
        const std::string home = value(c.home, "home");
        const AppPaths paths = ResolveAppPaths(dir.Path(c.programDirWritable ? "portable" : "installed"),
                                               *c.xdg != '\0' ? xdg.c_str() : nullptr,
                                               *c.home != '\0' ? home.c_str() : nullptr);
        const std::filesystem::path expected = std::filesystem::path(root) / c.expectedDir;
        if (paths.settings != expected / "TORVEX.ini" || paths.firmwareDefault != expected / "diduz.hex" ||
            !std::filesystem::is_directory(expected)) {
          wrong |= 1 << i;
        }
      }
      return wrong;
    });
    QVERIFY(failed >= 0);
    QVERIFY2(failed != torvex::test::kNoOrdinaryUser, "could not become an ordinary user");
    for (std::size_t i = 0; i < cases.size(); ++i) QVERIFY2((failed & (1 << i)) == 0, cases[i].name);
    QVERIFY(::chmod(dir.Path("installed").c_str(), 0755) == 0);
  }
};

QTEST_GUILESS_MAIN(AppPathsTest)
#include "app_paths_test.moc"
