// The preview worker: a background thread that reads found files and makes what the views show
// of them (thumbnails for the thumbnail list, content for the preview window), so that the user
// interface never reads a device, and a few more for the metafiles' thumbnails, whose drawing
// may take its whole time bound while the others go on. Newest request first in each.
//
// Wiring (the application object): StartPreviewWorker() once at start-up, before the windows;
// at shut-down StopPreviewWorkerThread() (stop flag, wake, join with a bound) BEFORE the
// preview window and the store go. While it runs, the core's ClearThumbCache and
// ClearPreviewQueue (core/uihooks.h) reach this module from the scan (installed by Start).
#pragma once

#include <chrono>
#include <functional>

#include "ckctrl/previewblob.h"
#include "ckctrl/previewqueue.h"
#include "sources/fileinfo.h"

// Threads that make metafile thumbnails side by side (each drawing runs in a helper process).
constexpr int PREVIEW_DRAWN_THREADS = 3;

struct PreviewWorkerOptions {
  // Reads the first count bytes of a file of the store; the bytes read. Called from both threads.
  std::function<UINT64(DWORD id, DWORD index, BYTE* dst, UINT64 count)> readFile;
  // Whether another file holds the file's clusters from *ownBytes on (default: FoundFileHeld):
  // asked when a read comes back short.
  std::function<bool(DWORD id, DWORD index, UINT64* ownBytes)> heldOf;
  // Makes a thumbnail of the bytes, or null (default: MakeThumbnail).
  std::function<PreviewBlob*(const PreviewRequest&, const BYTE*, size_t)> makeThumbnail;
  // How long a stop waits for the request in service before it leaves the thread behind.
  std::chrono::milliseconds stopBound{3000};
};

// Starts the thread (no-op when it runs) and installs the upper-layer hooks; the default
// options read through ReadFoundFileData, ask FoundFileHeld and decode with MakeThumbnail.
bool StartPreviewWorker(const PreviewWorkerOptions& options = {});
// Stop flag, wake, wait up to the bound; true when the thread ended (then joined). Queued
// requests are dropped and their entries go back to "not asked".
bool StopPreviewWorkerThread();
bool IsPreviewWorkerRunning();

// Queues a request built from the entry (the caller holds the store lock while the entry is
// in use). A type-less entry with a text extension is previewed as text (FT_H).
void QueuePreviewRequest(DWORD sourceId, DWORD index, const FileInfo* entry, DWORD kind);
// The thumbnail list's question while it draws a cell: true with `blob` set when the
// thumbnail is ready; otherwise asks for one when the entry is a candidate. Preview-state
// bits change only through the store (under its lock).
bool GetThumbBlob(DWORD sourceId, DWORD index, const FileInfo* entry, PreviewBlobRef& blob);
// Drops every queued request; their entries go back to "not asked" (the clearPreviewQueue hook).
void EmptyPreviewQueue();
size_t PreviewQueueSize();

// The preview window: its handle gets WM_PREVIEW_CONTENT (no parameters) when content is
// waiting; TakePreviewContent hands over the newest content with the request it answers
// (hasRequest false for the empty-file answer). Null: content is dropped.
void SetPreviewWindow(HWND window);
bool TakePreviewContent(PreviewBlobOwner& blob, PreviewRequest& request, bool& hasRequest);
