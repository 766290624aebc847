// Scan-block buffers (8 MiB, aligned for unbuffered reads) shared by the read ring and the
// carving window: the window keeps a block by holding its buffer instead of copying it, and a
// buffer let go returns here to be used again without fresh page faults.
#pragma once

#include <memory>

#include "platform/wintypes.h"

std::shared_ptr<BYTE> TakeBlockBuffer();
// Frees the idle buffers (the end of a scan); buffers still held come back later and stay idle.
void TrimBlockBuffers();
