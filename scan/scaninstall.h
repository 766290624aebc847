// Installs the upward hook of the engine: the recycle-bin pairing, below the scan, reads found
// files through the scan's reader. The program and the headless tools call it once at start-up;
// without it no recycle-bin index entry can be read.
#pragma once

void InstallEngineHooks();
