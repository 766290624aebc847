// Metafiles are drawn in a child process, the helper executable installed beside the program,
// under limits the child cannot outrun: CPU time and address space, besides a wall-clock alarm
// for a child that waits instead of working. The child draws straight into memory it shares with
// the caller, so a drawing cut short by a limit still shows what it had drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/picturecodecs.h"

// The helper's file name, looked for beside the running executable.
constexpr const char* METAFILE_HELPER_NAME = "vantomir-metafile";
// CPU time one drawing may use, counted from the end of the helper's start-up (which reads
// nothing of the file) by a timer on the process's CPU clock that kills it.
constexpr long METAFILE_CHILD_CPU_MS = 1000;
constexpr int METAFILE_CHILD_START_CPU_SECONDS = 5;
// Whole seconds past the drawing's bound after which the process's CPU limit (SIGXCPU) ends the
// drawing where the timer could not be made.
constexpr int METAFILE_CHILD_CPU_BACKSTOP_SECONDS = 2;
// Address space the drawing may add to what the child holds once started (RLIMIT_AS).
constexpr uint64_t METAFILE_CHILD_MEMORY = uint64_t(64) << 20;
// Seconds of real time before a child that is not using its CPU time is ended.
constexpr unsigned METAFILE_CHILD_WALL_SECONDS = 10;
// Seconds of real time, counted from its start, after which the caller kills the helper (and
// whatever it started) and reaps it: the helper's own limits cannot hold for a helper that is
// stopped, blocks its signals or is not the one built. It lies past the helper's own wall-clock
// bounds (its start-up's and its drawing's), so that on a busy machine a helper that keeps them
// is never cut short by the caller.
constexpr int METAFILE_HELPER_DEADLINE_SECONDS = int(2 * METAFILE_CHILD_WALL_SECONDS);

// Draws the metafile in the helper; the picture is partial when a limit ended the drawing. A
// metafile is never drawn in this process: without a helper that runs (not installed, not
// executable, a copy of the program without it) there is no picture, and out.noteKey says why.
bool DrawMetafileBounded(const uint8_t* data, size_t size, int minSide, PictureResult& out);
// The language key that tells the user no metafile can be drawn without the helper.
inline constexpr char16_t METAFILE_NO_HELPER_KEY[] = u"PicNoMetafileHelper";
// The language key that tells the user the drawing was ended by its time bound before it drew
// anything.
inline constexpr char16_t METAFILE_TOO_LONG_KEY[] = u"PicDrawTooLong";

// Helpers of this process that ended otherwise than with a picture, without one or by a limit:
// a crash, or a sanitizer's report in a test build.
uint64_t MetafileHelperFaults();

// The helper's path: beside /proc/self/exe, nowhere else (a path fixed elsewhere could name a
// file another user may replace); empty when it is not there.
std::string MetafileHelperPath();
// Test seam: the helper to run instead of the one found (any path, one that names nothing too).
// Tests and benchmarks run from folders of their own and name the build tree's helper here; an
// empty path restores the one found.
void SetMetafileHelperForTest(const std::string& path);

// The helper's main: the metafile on standard input, the shared picture on standard output (both
// memory files), the thumbnail side (0: a preview) in argv[1].
int RunMetafileHelper(int argc, char** argv);
