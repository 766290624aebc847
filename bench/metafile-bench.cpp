// metafile-bench: the CPU time and the wall time each far-reaching or costly metafile of the tests
// costs through the program's thumbnail (MakeThumbnail) and preview (CPicWnd::SetImage) entries,
// the drawing helper's time included, against the bound of a second of the helper's CPU after its
// start-up; and whether the picture came out whole or cut short. Then the same without a helper
// to run. Exits 1 when one goes past 1.5 s of CPU or 3 s of real time (a helper waiting instead
// of working), when a helper ended by a fault rather than a limit, or when without the helper a
// picture is shown or one takes 0.5 s of CPU.
#include <sys/resource.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ckctrl/picwnd.h"
#include "ckctrl/previewtypes.h"
#include "ckctrl/thumbnail.h"
#include "support/costlymetafiles.h"
#include "ui/metafilechild.h"

namespace {

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// CPU seconds of this process and its waited-for children so far.
double CpuSoFar() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self), getrusage(RUSAGE_CHILDREN, &children);
  return Seconds(self.ru_utime) + Seconds(self.ru_stime) + Seconds(children.ru_utime) +
         Seconds(children.ru_stime);
}

template <class F>
void Measure(const char* name, const char* entry, F draw, double& worst, double& worstWall) {
  const double cpu = CpuSoFar();
  const auto start = std::chrono::steady_clock::now();
  const char* outcome = draw();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double used = CpuSoFar() - cpu;
  worst = std::max(worst, used);
  worstWall = std::max(worstWall, wall);
  std::printf("%-40s %-9s cpu %6.3f s  wall %6.3f s  %s\n", name, entry, used, wall, outcome);
}

// Every far-reaching and costly metafile of the tests through both entries; the worst CPU and
// real time into worst and worstWall, and how many were shown.
int DrawAll(double& worst, double& worstWall) {
  std::vector<metafiletest::NamedMetafile> all = metafiletest::FarReachingMetafiles();
  for (metafiletest::CostlyMetafile& m : metafiletest::CostlyMetafiles()) all.push_back({m.name, m.bytes});
  int shown = 0;
  for (const metafiletest::NamedMetafile& m : all) {
    const bool emf = m.bytes.size() > 44 && std::memcmp(m.bytes.data() + 41, "EMF", 3) == 0;
    PreviewRequest r;
    r.typeId = emf ? FT_EMF : FT_WMF;
    Measure(
        m.name, "thumbnail",
        [&] {
          PreviewBlob* blob = MakeThumbnail(r, m.bytes.data(), m.bytes.size());
          const char* outcome = blob ? "shown" : "none";
          if (blob) FreePreviewBlob(blob), ++shown;
          return outcome;
        },
        worst, worstWall);
    CPicWnd view;
    Measure(
        m.name, "preview",
        [&] {
          view.SetImage(m.bytes.data(), m.bytes.size(), r.typeId);
          shown += view.Picture().IsValid();
          return !view.Picture().IsValid() ? "none" : view.Picture().IsPartial() ? "cut short" : "whole";
        },
        worst, worstWall);
  }
  return shown;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetMetafileHelperForTest(VANTOMIR_METAFILE_HELPER);
  std::printf("helper: %s; bound %ld ms of CPU, +%llu MiB\n", VANTOMIR_METAFILE_HELPER, METAFILE_CHILD_CPU_MS,
              (unsigned long long)(METAFILE_CHILD_MEMORY >> 20));
  double worst = 0, worstWall = 0;
  DrawAll(worst, worstWall);
  const unsigned long long faults = MetafileHelperFaults();
  std::printf("worst: %.3f s of CPU, %.3f s of real time; helpers ended by a fault: %llu\n", worst, worstWall,
              faults);
  // A helper that names nothing: nothing is drawn, in this process least of all.
  SetMetafileHelperForTest("/nonexistent/vantomir-metafile");
  double worstBare = 0, worstBareWall = 0;
  const int shownBare = DrawAll(worstBare, worstBareWall);
  std::printf("without the helper: worst %.3f s of CPU, %.3f s of real time; pictures shown: %d\n", worstBare,
              worstBareWall, shownBare);
  return worst > 1.5 || worstWall > 3 || faults > 0 || worstBare > 0.5 || shownBare > 0 ? 1 : 0;
}
