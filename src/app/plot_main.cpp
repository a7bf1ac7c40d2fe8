// torvex-plot: the statistics charts of the production records, drawn into a PNG without a
// display. torvex-cli's `records stats --plot` runs it with its own store and filters.
//
//   torvex-plot --output FILE.png [--records PATH|URI] [--since DATE] [--chip MODEL]
//               [--verdict ok|failed] [--size WIDTHxHEIGHT] [--lang zh|en]
#include <QApplication>
#include <QPixmap>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/stats_charts.h"
#include "app/stats_dialog.h"
#include "lang/lang.h"
#include "pages/ui_text.h"
#include "records/store.h"

namespace {

// Prints the reason and the synopsis to stderr and returns 2, which main hands back as its exit
// status for any bad argument; read and write failures exit with 1 instead.
int Usage(const std::string& error) {
  std::fprintf(stderr,
               "torvex-plot: %s\nusage: torvex-plot --output FILE.png [--records PATH|URI] [--since DATE] [--chip MODEL] "
               "[--verdict ok|failed] [--size WIDTHxHEIGHT] [--lang zh|en]\n",
               error.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvex;
  std::string output;
  std::string where;
  std::string size = "1200x800";
  // Starts as Chinese; --lang overwrites it with ParseLanguage's result, which can be empty and is
  // rejected below.
  std::optional<lang::Language> language = lang::Language::Chinese;
  records::Filter filter;
  // Every option takes a value, so each pass consumes two arguments; when an option is repeated,
  // the last value wins.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a != "--output" && a != "--records" && a != "--since" && a != "--chip" && a != "--verdict" && a != "--size" &&
        a != "--lang") {
      return Usage("unexpected argument '" + a + "'");
    }
    if (i + 1 >= argc) return Usage(a + " needs a value");
    const std::string v = argv[++i];
    if (a == "--output") output = v;
    else if (a == "--records") where = v;
    else if (a == "--since") filter.since = v;
    else if (a == "--chip") filter.chip = v;
    else if (a == "--verdict") filter.verdict = v;
    else if (a == "--lang") language = lang::ParseLanguage(v);
    else size = v;
  }
  if (output.empty()) return Usage("--output FILE.png is needed");
  if (!language) return Usage("--lang takes zh or en");
  int width = 0;
  int height = 0;
  char rest = 0;
  // The trailing %c makes sscanf return 3 when anything follows the height, so "1200x800" passes
  // while "1200x800px" (3) and "1200" (1) are refused.
  if (std::sscanf(size.c_str(), "%dx%d%c", &width, &height, &rest) != 2 || width < 200 || height < 150 ||
      width > 8000 || height > 8000) {
    return Usage("--size takes WIDTHxHEIGHT, 200x150 to 8000x8000");
  }
  // No display needed: a station's cron job or a CI run draws the charts too.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr &&
      std::getenv("WAYLAND_DISPLAY") == nullptr) {
    // The offscreen platform is chosen only when nothing picks a platform or a display; an
    // explicit QT_QPA_PLATFORM is left as it is.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  lang::SetLanguage(*language);
  // The vector is kept until main returns because the English texts stay installed only while the
  // translators live.
  const auto translators = *language == lang::Language::English ? app::InstallEnglishTranslators()
                                                                  : std::vector<std::unique_ptr<QTranslator>>{};
  if (where.empty()) where = records::DefaultStorePath();

  std::string error;
  // The first ten characters of the ISO 8601 timestamp are the date, for example 2024-05-01, which
  // limits the first read to today.
  const std::string today = records::NowIso8601().substr(0, 10);
  const std::optional<records::Stats> day = app::ReadStats(where, filter, today, error);
  // The second read passes no date, giving the full filtered selection; it runs only when the
  // first succeeded, so error holds the first failure.
  const std::optional<records::Stats> chosen = day ? app::ReadStats(where, filter, {}, error) : std::nullopt;
  if (!day || !chosen) {
    std::fprintf(stderr, "torvex-plot: cannot read the records at %s: %s\n", where.c_str(), error.c_str());
    return 1;
  }
  app::StatsCharts charts;
  charts.Show(*day, *chosen, ui::Text::tr("今日"), ui::Text::tr("所选记录"));
  // The charts get their size and style before grab, so the picture is drawn without the widget
  // ever being shown.
  charts.resize(width, height);
  charts.ensurePolished();
  const QPixmap picture = charts.grab();
  if (!picture.save(QString::fromStdString(output), "PNG")) {
    std::fprintf(stderr, "torvex-plot: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
