// Installs the upward hooks of the engine: what the deep scan and its readers provide to the
// layers below them, which cannot call up by name. The FAT relocation gets the scan's found records,
// signature matcher and fill map, the NTFS parser and the memory code get the scan's record
// lists, and the recycle-bin pairing gets the found-file reader. Calls down the layers or inside
// the scan need nothing installed. The program and the headless tools call it once at start-up;
// without it those lower-layer features behave as outside a scan.
#pragma once

void InstallEngineHooks();
