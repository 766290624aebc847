// Connects the file-system code's structure recognition, boot-sector partitions, parsing and
// deleted-file split to the deep scan's call table. The rebuild-only calls (FAT directory hits,
// exFAT entry sets, FAT32 tables, file-record chunks, allocation maps) stay with their own code.
#pragma once

// Fills the recognition and partition members of the scan's call table that are still empty.
void InstallParserScanCalls();

// For the headless tools: the end-of-scan step, the parser calls, the type tables, and the
// configuration values a program without Recovery.dat lacks (parse file systems, show all types).
void PrepareHeadlessEndOfScan();
