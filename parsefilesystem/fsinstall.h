// Connects the file-system code to the storage enumeration below it, which calls it through
// hooks: the lost-partition search of a disk's free ranges and the recognition of volumes.
#pragma once

void InstallFileSystemHooks();
