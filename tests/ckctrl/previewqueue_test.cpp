// The preview queue's policy: newest first, one pane request kept last, oldest dropped.
#include "ckctrl/previewqueue.h"

#include <gtest/gtest.h>

namespace {

PreviewRequest Req(DWORD kind, DWORD index) {
  PreviewRequest r;
  r.kind = kind;
  r.sourceId = 3;
  r.index = index;
  return r;
}

std::vector<DWORD> Served(PreviewQueue& q) {
  std::vector<DWORD> order;
  std::vector<PreviewRequest> dropped;
  PreviewRequest r;
  while (q.PopNewest(r, dropped, 256)) order.push_back(r.index);
  return order;
}

}  // namespace

TEST(PreviewQueue, PolicyTable) {
  const DWORD T = PREVIEW_THUMBNAIL, P = PREVIEW_PANE;
  struct Case {
    std::vector<std::pair<DWORD, DWORD>> pushes;  // kind, index
    std::vector<DWORD> served;
  } cases[] = {
      {{{T, 1}, {T, 2}, {T, 3}}, {3, 2, 1}},  // newest first
      {{{T, 1}, {P, 9}, {T, 2}}, {9, 2, 1}},  // a pane stays last: served next
      {{{T, 1}, {P, 8}, {P, 9}}, {9, 1}},     // a second pane replaces the first
      {{{P, 8}, {T, 1}, {T, 2}, {P, 9}, {T, 3}}, {9, 3, 2, 1}},
      {{{P, 8}}, {8}},
  };
  for (const Case& c : cases) {
    PreviewQueue q;
    for (auto [kind, index] : c.pushes) q.Push(Req(kind, index));
    EXPECT_EQ(Served(q), c.served);
  }
}

TEST(PreviewQueue, OverTheLimitTheOldestGo) {
  PreviewQueue q;
  for (DWORD i = 0; i < 300; ++i) q.Push(Req(PREVIEW_THUMBNAIL, i));
  std::vector<PreviewRequest> dropped;
  PreviewRequest r;
  ASSERT_TRUE(q.PopNewest(r, dropped, 256));
  EXPECT_EQ(r.index, 299u);
  ASSERT_EQ(dropped.size(), 44u);
  EXPECT_EQ(dropped.front().index, 0u);
  EXPECT_EQ(dropped.back().index, 43u);
  EXPECT_EQ(q.Size(), 255u);
}
