#include "ckctrl/previewworker.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ckctrl/previewcontent.h"
#include "ckctrl/previewtypes.h"
#include "ckctrl/thumbcache.h"
#include "ckctrl/thumbnail.h"
#include "core/uihooks.h"
#include "platform/appmessages.h"
#include "platform/msgbus.h"
#include "scan/founddata.h"
#include "sources/filestore.h"
#include "sources/filetype.h"

namespace {

// Preview-state values as the store's SetPreviewState takes them (bits 7-8 shifted down).
DWORD StateValue(WORD mask) { return DWORD(mask) >> 7; }

// One per start of the threads, so that threads left behind by a stop that gave up waiting never
// serve again beside newer ones.
struct RunToken {
  bool stop = false;  // under Worker::lock
  int running = 0;    // under Worker::lock
};

// Metafile thumbnails have threads of their own: drawing one may take its whole time bound, and
// the other thumbnails of a folder are made meanwhile; several, so that a folder of metafiles
// does not wait one by one behind a drawing that hangs.
struct Worker {
  std::mutex lock;  // queues, tokens, thread records
  std::condition_variable wake;
  PreviewQueue queue, drawnQueue;
  std::thread thread;
  std::vector<std::thread> drawnThreads;
  std::shared_ptr<RunToken> token;
  std::condition_variable endedSignal;
  PreviewWorkerOptions options;
};

bool IsDrawnThumb(const PreviewRequest& r) {
  return r.kind == PREVIEW_THUMBNAIL && (r.typeId == FT_WMF || r.typeId == FT_EMF);
}

Worker& W() {
  static auto* worker = new Worker();  // a left-behind thread may still use it at exit
  return *worker;
}

struct Mailbox {
  std::mutex lock;
  HWND window = nullptr;
  PreviewBlobOwner blob;
  PreviewRequest request;
  bool hasRequest = false;
};

Mailbox& Box() {
  static auto* box = new Mailbox();
  return *box;
}

void ResetStates(const std::vector<PreviewRequest>& requests) {
  for (const PreviewRequest& r : requests)
    if (r.kind == PREVIEW_THUMBNAIL)
      TheFileStore().SetPreviewState(r.sourceId, r.index, StateValue(PREVIEW_NOT_ASKED));
}

void Deliver(PreviewBlobOwner blob, const PreviewRequest* request) {
  HWND window;
  {
    std::lock_guard<std::mutex> guard(Box().lock);
    window = Box().window;
    if (!window) return;           // no preview window: the blob goes here
    Box().blob = std::move(blob);  // an older, untaken content is freed
    Box().hasRequest = request != nullptr;
    if (request) Box().request = *request;
  }
  PostMessage(window, WM_PREVIEW_CONTENT, 0, 0);
}

// A deleted file none of whose clusters is its own any more: nothing read of it is its picture,
// and a recovery refuses it.
bool NothingItsOwn(const PreviewRequest& r, const PreviewWorkerOptions& o) {
  UINT64 own = 0;
  return o.heldOf && o.heldOf(r.sourceId, r.index, &own) && own == 0;
}

void DoThumbRequest(const PreviewRequest& r, const PreviewWorkerOptions& o) {
  std::vector<BYTE> bytes(size_t(r.size) + THUMB_READ_SLACK, 0);
  PreviewBlobOwner blob;
  if (o.readFile(r.sourceId, r.index, bytes.data(), r.size) == r.size)
    blob.reset(o.makeThumbnail(r, bytes.data(), size_t(r.size)));
  else if (NothingItsOwn(r, o))
    blob.reset(BuildOverwrittenContent());
  if (!blob) {
    TheFileStore().SetPreviewState(r.sourceId, r.index, StateValue(PREVIEW_NONE));
    return;
  }
  PutThumbCache(ThumbKey{r.firstSector, r.size, r.typeId}, std::move(blob));
  TheFileStore().SetPreviewState(r.sourceId, r.index, StateValue(PREVIEW_READY));
}

void DoPreviewRequest(PreviewRequest r, const PreviewWorkerOptions& o) {
  if (!PreparePreviewRequest(r)) {
    Deliver(PreviewBlobOwner(BuildEmptyFileContent()), nullptr);
    return;
  }
  std::vector<BYTE> bytes(size_t(r.size) + PREVIEW_HEAD_BYTES, 0);
  const bool readOk = o.readFile(r.sourceId, r.index, bytes.data(), r.size) == r.size;
  if (!readOk && NothingItsOwn(r, o)) {
    Deliver(PreviewBlobOwner(BuildOverwrittenContent()), &r);
    return;
  }
  Deliver(PreviewBlobOwner(BuildPaneContent(r, readOk, bytes.data())), &r);
}

void WorkLoop(std::shared_ptr<RunToken> token, PreviewQueue Worker::*queue) {
  Worker& w = W();
  const PreviewWorkerOptions options = [&] {
    std::lock_guard<std::mutex> guard(w.lock);
    return w.options;
  }();
  for (;;) {
    PreviewRequest request;
    std::vector<PreviewRequest> dropped;
    {
      std::unique_lock<std::mutex> guard(w.lock);
      w.wake.wait(guard, [&] { return token->stop || (w.*queue).Size() > 0; });
      if (token->stop) break;
      (w.*queue).PopNewest(request, dropped, PREVIEW_QUEUE_MAX);
    }
    ResetStates(dropped);
    if (request.kind == PREVIEW_PANE)
      DoPreviewRequest(request, options);
    else
      DoThumbRequest(request, options);
  }
  // What the run leaves queued goes back to "not asked" before the end is told, so that a
  // stopper's join never waits for the store lock (a newer run keeps its queue).
  std::vector<PreviewRequest> left;
  {
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.token == token) left = (w.*queue).TakeAll();
  }
  ResetStates(left);
  {
    std::lock_guard<std::mutex> guard(w.lock);
    --token->running;
  }
  w.endedSignal.notify_all();
}

void InstallHooks() {
  UpperLayerHooks hooks = GetUpperLayerHooks();
  hooks.clearThumbCache = EmptyThumbCache;
  hooks.clearPreviewQueue = EmptyPreviewQueue;
  SetUpperLayerHooks(hooks);
}

}  // namespace

bool StartPreviewWorker(const PreviewWorkerOptions& options) {
  Worker& w = W();
  {
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.thread.joinable()) return true;
    w.options = options;
    if (!w.options.readFile) w.options.readFile = ReadFoundFileData;
    if (!w.options.heldOf) w.options.heldOf = FoundFileHeld;
    if (!w.options.makeThumbnail) w.options.makeThumbnail = MakeThumbnail;
    w.token = std::make_shared<RunToken>();
    w.token->running = 1 + PREVIEW_DRAWN_THREADS;
    w.thread = std::thread(WorkLoop, w.token, &Worker::queue);
    for (int i = 0; i < PREVIEW_DRAWN_THREADS; ++i)
      w.drawnThreads.emplace_back(WorkLoop, w.token, &Worker::drawnQueue);
  }
  InstallHooks();
  return true;
}

bool StopPreviewWorkerThread() {
  Worker& w = W();
  std::unique_lock<std::mutex> guard(w.lock);
  if (!w.thread.joinable()) return true;
  const std::shared_ptr<RunToken> token = w.token;
  token->stop = true;
  w.wake.notify_all();
  const bool ended = w.endedSignal.wait_for(guard, w.options.stopBound, [&] { return token->running == 0; });
  w.token.reset();
  std::vector<std::thread> threads = std::move(w.drawnThreads);
  w.drawnThreads.clear();
  threads.push_back(std::move(w.thread));
  guard.unlock();
  for (std::thread& thread : threads) {
    // A read from a failing device can take long; the thread ends on its own later.
    if (ended)
      thread.join();
    else
      thread.detach();
  }
  if (!ended) EmptyPreviewQueue();
  return ended;
}

bool IsPreviewWorkerRunning() {
  std::lock_guard<std::mutex> guard(W().lock);
  return W().thread.joinable();
}

void QueuePreviewRequest(DWORD sourceId, DWORD index, const FileInfo* entry, DWORD kind) {
  if (!entry) return;
  PreviewRequest r;
  r.kind = kind;
  r.sourceId = sourceId;
  r.index = index;
  r.firstSector = entry->firstLba;
  r.size = entry->size;
  r.typeId = entry->typeId;
  if (r.typeId == FILE_TYPE_NONE && entry->name && IsTextPreviewExt(entry->name)) r.typeId = FT_H;
  {
    std::lock_guard<std::mutex> guard(W().lock);
    (IsDrawnThumb(r) ? W().drawnQueue : W().queue).Push(r);
  }
  W().wake.notify_all();
}

bool GetThumbBlob(DWORD sourceId, DWORD index, const FileInfo* entry, PreviewBlobRef& blob) {
  blob.reset();
  if (!entry) return false;
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  const WORD state = entry->PreviewState();
  if (state == PREVIEW_NONE || state == PREVIEW_REQUESTED) return false;
  if (state == PREVIEW_READY) {
    blob = FindThumb(ThumbKey{entry->firstLba, entry->size, entry->typeId});
    if (blob) return true;
    // The cache was emptied since: ask again at the next draw.
    store.SetPreviewState(sourceId, index, StateValue(PREVIEW_NOT_ASKED));
    return false;
  }
  if (entry->size == 0 || entry->size > PREVIEW_MAX_FILE || entry->IsFolder()) {
    store.SetPreviewState(sourceId, index, StateValue(PREVIEW_NONE));
    return false;
  }
  if (IsThumbPictureType(entry->typeId) || IsThumbDocumentType(entry->typeId)) {
    store.SetPreviewState(sourceId, index, StateValue(PREVIEW_REQUESTED));
    QueuePreviewRequest(sourceId, index, entry, PREVIEW_THUMBNAIL);
    return false;
  }
  store.SetPreviewState(sourceId, index, StateValue(PREVIEW_NONE));
  return false;
}

void EmptyPreviewQueue() {
  std::vector<PreviewRequest> all;
  {
    std::lock_guard<std::mutex> guard(W().lock);
    all = W().queue.TakeAll();
    std::vector<PreviewRequest> drawn = W().drawnQueue.TakeAll();
    all.insert(all.end(), drawn.begin(), drawn.end());
  }
  ResetStates(all);
}

size_t PreviewQueueSize() {
  std::lock_guard<std::mutex> guard(W().lock);
  return W().queue.Size() + W().drawnQueue.Size();
}

void SetPreviewWindow(HWND window) {
  PreviewBlobOwner old;
  std::lock_guard<std::mutex> guard(Box().lock);
  Box().window = window;
  if (!window) old = std::move(Box().blob);
}

bool TakePreviewContent(PreviewBlobOwner& blob, PreviewRequest& request, bool& hasRequest) {
  std::lock_guard<std::mutex> guard(Box().lock);
  if (!Box().blob) return false;
  blob = std::move(Box().blob);
  request = Box().request;
  hasRequest = Box().hasRequest;
  return true;
}
