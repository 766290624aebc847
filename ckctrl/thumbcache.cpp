/*
 * Keeps thumbnails in one locked map; entries are shared pointers, so a reader's copy keeps its
 * thumbnail alive after replacement or emptying.
 */
#include "ckctrl/thumbcache.h"

namespace {

std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}

std::map<ThumbKey, PreviewBlobRef>& Cache() {
  static auto* cache = new std::map<ThumbKey, PreviewBlobRef>();  // outlives static teardown
  return *cache;
}

}  // namespace

void PutThumbCache(const ThumbKey& key, PreviewBlobOwner blob) {
  // Turned into a shared reference before the lock is taken.
  PreviewBlobRef shared(blob.release(), PreviewBlobDeleter());
  std::lock_guard<std::mutex> guard(CacheLock());
  Cache()[key] = std::move(shared);
}

PreviewBlobRef FindThumb(const ThumbKey& key) {
  std::lock_guard<std::mutex> guard(CacheLock());
  const auto it = Cache().find(key);
  return it == Cache().end() ? nullptr : it->second;
}

void EmptyThumbCache() {
  std::map<ThumbKey, PreviewBlobRef> old;
  {
    std::lock_guard<std::mutex> guard(CacheLock());
    // Swapping under the lock leaves the cache empty at once.
    old.swap(Cache());
  }
  // Freed here, outside the lock.
}

size_t ThumbCacheSize() {
  std::lock_guard<std::mutex> guard(CacheLock());
  return Cache().size();
}
