// Installs what the deep scan and the recovery code provide to the layers below them (found
// records, the signature matcher and fill map for the FAT rebuild, the parsers' calls, the end of
// scan, the found-file readers), together with the file-system code's own hooks. The program and
// the headless tools call it once at start-up.
#pragma once

void InstallEngineHooks();
