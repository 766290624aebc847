// The preview worker thread: newest first with a slow fake decoder, states through the
// store, the thumbnail cache emptied while thumbnails are made and drawn (ASan), a bounded
// stop, pane content handed to the preview window, and a folder's thumbnails made while a
// metafile of it is drawn.
#include "ckctrl/previewworker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ckctrl/previewtypes.h"
#include "ckctrl/thumbcache.h"
#include "ckctrl/thumbnail.h"
#include "core/uihooks.h"
#include "platform/msgbus.h"
#include "sources/filestore.h"
#include "sources/storetestutil.h"
#include "support/costlymetafiles.h"

namespace {

using namespace std::chrono_literals;

// A decoder that waits for a gate on its first call, so that the queue fills behind it.
struct SlowDecoder {
  std::mutex lock;
  std::condition_variable cv;
  bool open = false;
  std::vector<DWORD> order;

  PreviewBlob* Make(const PreviewRequest& r) {
    std::unique_lock<std::mutex> guard(lock);
    cv.wait(guard, [&] { return open; });
    order.push_back(r.index);
    cv.notify_all();
    const BYTE jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    return MakePreviewBlob(46, jpeg, 4, CString());
  }
};

FileInfo Entry(DWORD type, UINT64 size, UINT64 first) {
  FileInfo f;
  f.typeId = BYTE(type);
  f.size = size;
  f.firstLba = first;
  f.flags = KIND_FILE;
  return f;
}

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class PreviewWorkerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    StopPreviewWorkerThread();
    EmptyThumbCache();
    SetPreviewWindow(nullptr);
  }
};

}  // namespace

TEST_F(PreviewWorkerTest, NewestFirstWithASlowDecoder) {
  SlowDecoder slow;
  PreviewWorkerOptions o;
  o.readFile = [](DWORD, DWORD, BYTE*, UINT64 count) { return count; };
  o.makeThumbnail = [&](const PreviewRequest& r, const BYTE*, size_t) { return slow.Make(r); };
  ASSERT_TRUE(StartPreviewWorker(o));
  const FileInfo f = Entry(46, 100, 0);
  QueuePreviewRequest(3, 0, &f, PREVIEW_THUMBNAIL);  // taken at once, then held at the gate
  ASSERT_TRUE(WaitFor([] { return PreviewQueueSize() == 0; }));
  for (DWORD i = 1; i <= 5; ++i) {
    FileInfo g = Entry(46, 100, i);
    QueuePreviewRequest(3, i, &g, PREVIEW_THUMBNAIL);
  }
  {
    std::lock_guard<std::mutex> guard(slow.lock);
    slow.open = true;
  }
  slow.cv.notify_all();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(slow.lock);
    return slow.order.size() == 6;
  }));
  EXPECT_EQ(slow.order, (std::vector<DWORD>{0, 5, 4, 3, 2, 1}));
  EXPECT_TRUE(WaitFor([] { return ThumbCacheSize() == 6; }));
}

// Thumbnails are made, looked up and read while another thread keeps emptying the cache:
// a reader's reference keeps its blob alive (ASan finds any use after free).
TEST_F(PreviewWorkerTest, EmptyingTheCacheDuringWork) {
  PreviewWorkerOptions o;
  o.readFile = [](DWORD, DWORD, BYTE* dst, UINT64 count) {
    std::memset(dst, 0x5A, size_t(count));
    return count;
  };
  o.makeThumbnail = [](const PreviewRequest& r, const BYTE* bytes, size_t size) {
    return MakePreviewBlob(46, bytes, DWORD(size), CString(u"thumb"));
  };
  ASSERT_TRUE(StartPreviewWorker(o));
  std::atomic<bool> done{false};
  std::thread clearer([&] {
    while (!done) {
      ClearThumbCache();  // through the installed hook, as the scan thread calls it
      std::this_thread::yield();
    }
  });
  std::thread reader([&] {
    while (!done) {
      for (UINT64 k = 0; k < 40; ++k) {
        PreviewBlobRef blob = FindThumb(ThumbKey{k, 4000, 46});
        if (!blob) continue;
        std::this_thread::yield();  // the clearer runs while the blob is "drawn"
        unsigned sum = 0;
        for (DWORD i = 0; i < blob->pictureLength; ++i) sum += blob->Picture()[i];
        EXPECT_EQ(sum, 0x5Au * 4000u);
        EXPECT_EQ(blob->Text(), CString(u"thumb"));
      }
    }
  });
  for (int round = 0; round < 20; ++round)
    for (DWORD k = 0; k < 40; ++k) {
      FileInfo f = Entry(46, 4000, k);
      QueuePreviewRequest(3, k, &f, PREVIEW_THUMBNAIL);
    }
  EXPECT_TRUE(WaitFor([] { return PreviewQueueSize() == 0; }));
  done = true;
  clearer.join();
  reader.join();
}

// Entries of a real store: the state bits move through the store, and a READY entry whose
// thumbnail was emptied away asks again.
TEST_F(PreviewWorkerTest, ThumbStatesThroughTheStore) {
  storetest::LoadConfig();
  FileStore& store = TheFileStore();
  store.Reset(nullptr, FALSE);
  struct Row {
    DWORD type;
    UINT64 size;
    WORD kind;
    WORD stateAfterAsk;
  } rows[] = {
      {FT_JPG, 0, KIND_FILE, PREVIEW_NONE},                      // empty
      {FT_JPG, PREVIEW_MAX_FILE + 1, KIND_FILE, PREVIEW_NONE},   // too large
      {FT_JPG, PREVIEW_MAX_FILE, KIND_FILE, PREVIEW_REQUESTED},  // largest thumbnailed
      {FT_DOC, 5000, KIND_FILE, PREVIEW_REQUESTED},              // document
      {FT_JPG, 5000, KIND_FOLDER, PREVIEW_NONE},                 // folder
      {FT_TXT, 5000, KIND_FILE, PREVIEW_NONE},                   // text: no thumbnail
  };
  std::vector<DWORD> indexes;
  for (const Row& r : rows) {
    FileInfo f = Entry(r.type, r.size, 1000 + indexes.size());
    f.parent = r.type;
    f.flags = r.kind;
    f.name = DuplicateFileName(u"x.jpg", 5);
    indexes.push_back(store.AddFoundFile(f));
    ASSERT_NE(indexes.back(), 0u);
  }
  for (size_t i = 0; i < std::size(rows); ++i) {
    PreviewBlobRef blob;
    auto guard = store.Lock();
    const FileInfo* e = store.GetFile(FOUND_FILES_SOURCE, indexes[i]);
    ASSERT_TRUE(e);
    EXPECT_FALSE(GetThumbBlob(FOUND_FILES_SOURCE, indexes[i], e, blob));
    EXPECT_EQ(e->PreviewState(), rows[i].stateAfterAsk) << i;
  }
  // Dropping the queue puts the asked entries back to "not asked".
  EXPECT_EQ(PreviewQueueSize(), 2u);
  EmptyPreviewQueue();
  {
    auto guard = store.Lock();
    EXPECT_EQ(store.GetFile(FOUND_FILES_SOURCE, indexes[2])->PreviewState(), PREVIEW_NOT_ASKED);
  }
  // A ready entry: drawn from the cache; after the cache is emptied it is asked for again.
  const DWORD doc = indexes[3];
  {
    auto guard = store.Lock();
    FileInfo* e = store.GetFile(FOUND_FILES_SOURCE, doc);
    PutThumbCache(ThumbKey{e->firstLba, e->size, e->typeId},
                  PreviewBlobOwner(MakePreviewBlob(161, nullptr, 0, CString(u"words"))));
    store.SetPreviewState(FOUND_FILES_SOURCE, doc, 3);
    PreviewBlobRef blob;
    ASSERT_TRUE(GetThumbBlob(FOUND_FILES_SOURCE, doc, e, blob));
    EmptyThumbCache();
    EXPECT_EQ(blob->Text(), CString(u"words"));  // still alive: the view holds it
    PreviewBlobRef again;
    EXPECT_FALSE(GetThumbBlob(FOUND_FILES_SOURCE, doc, e, again));
    EXPECT_EQ(e->PreviewState(), PREVIEW_NOT_ASKED);
  }
  store.Reset(nullptr, FALSE);
}

TEST_F(PreviewWorkerTest, PaneContentReachesTheWindowAndStopIsBounded) {
  CQueueDispatcher dispatcher;
  std::atomic<int> arrived{0};
  PreviewBlobOwner got;
  PreviewRequest gotRequest;
  bool hasRequest = false;
  HWND window = RegisterMessageTarget(
      [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_PREVIEW_CONTENT && TakePreviewContent(got, gotRequest, hasRequest)) ++arrived;
        return 0;
      },
      &dispatcher);
  SetPreviewWindow(window);
  std::atomic<bool> release{false};
  PreviewWorkerOptions o;
  o.readFile = [&](DWORD, DWORD index, BYTE* dst, UINT64 count) -> UINT64 {
    if (index == 99)
      while (!release) std::this_thread::sleep_for(1ms);  // a device that hangs
    std::memcpy(dst, "hello", 5);
    return count;
  };
  o.stopBound = 200ms;
  ASSERT_TRUE(StartPreviewWorker(o));
  FileInfo f = Entry(FILE_TYPE_NONE, 5, 0);
  QueuePreviewRequest(3, 7, &f, PREVIEW_PANE);
  ASSERT_TRUE(WaitFor([&] {
    dispatcher.RunFor(5);
    return arrived.load() == 1;
  }));
  ASSERT_TRUE(got);
  EXPECT_TRUE(hasRequest);
  EXPECT_EQ(gotRequest.index, 7u);
  EXPECT_EQ(got->kind, FT_TXT);
  EXPECT_EQ(got->Text(), CString(u"hello"));

  // A request stuck in a read: the stop gives up after its bound and leaves the thread.
  QueuePreviewRequest(3, 99, &f, PREVIEW_PANE);
  ASSERT_TRUE(WaitFor([] { return PreviewQueueSize() == 0; }));
  EXPECT_FALSE(StopPreviewWorkerThread());
  EXPECT_FALSE(IsPreviewWorkerRunning());
  SetPreviewWindow(nullptr);  // its content is now dropped, not leaked
  // A new run while the old thread is still stuck: the old one, once free, serves no more.
  std::atomic<int> newReads{0};
  PreviewWorkerOptions fresh;
  fresh.readFile = [&](DWORD, DWORD, BYTE*, UINT64 count) -> UINT64 {
    ++newReads;
    return count;
  };
  fresh.makeThumbnail = [](const PreviewRequest&, const BYTE*, size_t) -> PreviewBlob* { return nullptr; };
  ASSERT_TRUE(StartPreviewWorker(fresh));
  release = true;
  std::this_thread::sleep_for(50ms);
  for (DWORD i = 0; i < 5; ++i) QueuePreviewRequest(3, i, &f, PREVIEW_THUMBNAIL);
  EXPECT_TRUE(WaitFor([&] { return newReads.load() == 5; }));
  EXPECT_TRUE(StopPreviewWorkerThread());
  UnregisterMessageTarget(window);
}

// A folder's other thumbnails are made while one of its metafiles is being drawn: that drawing
// goes on only once they all are (a fuse ends the wait when they never come), then it ends too.
TEST_F(PreviewWorkerTest, OtherThumbnailsWhileAMetafileIsDrawn) {
  const std::vector<uint8_t> metafile = metafiletest::EmfLongWidePolyline();
  std::atomic<int> others{0};
  std::atomic<bool> othersFirst{false}, drawn{false};
  PreviewWorkerOptions o;
  o.readFile = [&](DWORD, DWORD index, BYTE* dst, UINT64 count) {
    if (index == 0) std::copy(metafile.begin(), metafile.begin() + ptrdiff_t(count), dst);
    return count;
  };
  o.makeThumbnail = [&](const PreviewRequest& r, const BYTE* bytes, size_t size) -> PreviewBlob* {
    if (r.typeId == FT_EMF) {
      othersFirst = WaitFor([&] { return others == 5; }, 60s);
      PreviewBlob* blob = MakeThumbnail(r, bytes, size);
      drawn = blob != nullptr;
      return blob;
    }
    ++others;
    const BYTE jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    return MakePreviewBlob(BYTE(FT_JPG), jpeg, 4, CString());
  };
  ASSERT_TRUE(StartPreviewWorker(o));
  const FileInfo emf = Entry(FT_EMF, metafile.size(), 0);
  QueuePreviewRequest(3, 0, &emf, PREVIEW_THUMBNAIL);
  ASSERT_TRUE(WaitFor([] { return PreviewQueueSize() == 0; }));
  for (DWORD i = 1; i <= 5; ++i) {
    const FileInfo f = Entry(FT_JPG, 100, i);
    QueuePreviewRequest(3, i, &f, PREVIEW_THUMBNAIL);
  }
  ASSERT_TRUE(WaitFor([] { return ThumbCacheSize() == 6; }, 120s));
  EXPECT_TRUE(othersFirst);
  EXPECT_TRUE(drawn);
}

// A folder of metafiles never waits one by one behind a drawing that hangs: as many drawings as
// there are drawing threads are in service at once (a fuse ends the wait when they never are).
TEST_F(PreviewWorkerTest, MetafilesAreDrawnSideBySide) {
  std::mutex lock;
  std::condition_variable cv;
  int inService = 0;
  bool sideBySide = false, fuseBurnt = false;
  PreviewWorkerOptions o;
  o.readFile = [](DWORD, DWORD, BYTE*, UINT64 count) { return count; };
  o.makeThumbnail = [&](const PreviewRequest&, const BYTE*, size_t) -> PreviewBlob* {
    std::unique_lock<std::mutex> guard(lock);
    ++inService;
    cv.notify_all();
    if (cv.wait_for(guard, 60s,
                    [&] { return sideBySide || fuseBurnt || inService == PREVIEW_DRAWN_THREADS; }))
      sideBySide = sideBySide || !fuseBurnt;
    else
      fuseBurnt = true;
    cv.notify_all();
    const BYTE jpeg[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    return MakePreviewBlob(BYTE(FT_JPG), jpeg, 4, CString());
  };
  ASSERT_TRUE(StartPreviewWorker(o));
  std::vector<FileInfo> entries;
  for (DWORD i = 0; i < DWORD(PREVIEW_DRAWN_THREADS) * 2; ++i) entries.push_back(Entry(FT_WMF, 100, i));
  for (DWORD i = 0; i < entries.size(); ++i) QueuePreviewRequest(3, i, &entries[i], PREVIEW_THUMBNAIL);
  ASSERT_TRUE(WaitFor([&] { return ThumbCacheSize() == entries.size(); }, 300s));
  EXPECT_GT(PREVIEW_DRAWN_THREADS, 1);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_TRUE(sideBySide);
}
