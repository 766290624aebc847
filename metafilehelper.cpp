// The metafile drawing helper: the program starts it for each metafile it shows, under limits
// the drawing cannot outrun (ui/metafilechild.h).
#include "ui/metafilechild.h"

int main(int argc, char** argv) { return RunMetafileHelper(argc, argv); }
