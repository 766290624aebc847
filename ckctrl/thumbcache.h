// ThumbCache: finished thumbnails by file. Thumbnails are shared: a view that draws one holds
// its own reference, so emptying the cache (at scan start and end, from the scan thread)
// never frees a thumbnail being drawn, and no file record keeps a pointer into the cache.
#pragma once

#include <map>
#include <mutex>
#include <tuple>

#include "ckctrl/previewblob.h"

// The first sector alone would give files that report the same start (resident or unplaced
// entries report 0) one shared, wrong picture: size and type are part of the key.
struct ThumbKey {
  UINT64 firstSector = 0;
  UINT64 size = 0;
  DWORD typeId = 0;
  bool operator<(const ThumbKey& o) const {
    return std::tie(firstSector, size, typeId) < std::tie(o.firstSector, o.size, o.typeId);
  }
};

// Takes the blob; a later thumbnail under the same key replaces the earlier one.
void PutThumbCache(const ThumbKey& key, PreviewBlobOwner blob);
// Null when there is none (never made, or the cache was emptied since).
PreviewBlobRef FindThumb(const ThumbKey& key);
// Drops every thumbnail; those still being drawn go when their last reference does.
void EmptyThumbCache();
size_t ThumbCacheSize();
