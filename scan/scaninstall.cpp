/*
 * Only forwards to InstallFoundDataReaders.
 */
#include "scan/scaninstall.h"

#include "scan/founddata.h"

void InstallEngineHooks() { InstallFoundDataReaders(); }
