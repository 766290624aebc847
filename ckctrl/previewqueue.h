// PreviewRequest and the preview worker's queue policy: newest first, at most one preview-
// window request, always served next, and no more than PREVIEW_QUEUE_MAX waiting.
#pragma once

#include <deque>
#include <vector>

#include "platform/wintypes.h"

enum : DWORD {
  PREVIEW_THUMBNAIL = 0,  // the thumbnail list wants a cell's picture
  PREVIEW_PANE = 1,       // the preview window wants a file's content
};

struct PreviewRequest {
  DWORD kind = PREVIEW_THUMBNAIL;
  DWORD sourceId = 0;  // a source id, or a view id (bit 0x10000) with a node index
  DWORD index = 0;
  UINT64 firstSector = 0;
  UINT64 size = 0;
  DWORD typeId = 0;

  bool SameFile(const PreviewRequest& o) const { return sourceId == o.sourceId && index == o.index; }
};

// Not locked: the worker module keeps it under its own lock.
class PreviewQueue {
 public:
  // Appends; a pane request replaces a queued one; a thumbnail goes before a queued pane.
  void Push(const PreviewRequest& request);
  // The newest request, after the oldest beyond `limit` were moved to `dropped`. False when empty.
  bool PopNewest(PreviewRequest& out, std::vector<PreviewRequest>& dropped, size_t limit);
  std::vector<PreviewRequest> TakeAll();
  size_t Size() const { return m_items.size(); }

 private:
  std::deque<PreviewRequest> m_items;  // oldest at the front
};
