/*
 * Holds waiting requests in a deque, oldest at the front. Push keeps at most one pane request and
 * always keeps it last, so PopNewest, which takes from the back, serves it first. PopNewest first
 * trims the front down to the limit and hands the trimmed requests back so the caller can reset
 * them.
 */
#include "ckctrl/previewqueue.h"

void PreviewQueue::Push(const PreviewRequest& request) {
  const bool paneLast = !m_items.empty() && m_items.back().kind == PREVIEW_PANE;
  if (request.kind == PREVIEW_PANE) {
    if (paneLast) m_items.pop_back();
    m_items.push_back(request);
  } else if (paneLast) {
    // The new thumbnail goes just before the pane request, so the pane request stays at the back.
    m_items.insert(m_items.end() - 1, request);
  } else {
    m_items.push_back(request);
  }
}

bool PreviewQueue::PopNewest(PreviewRequest& out, std::vector<PreviewRequest>& dropped, size_t limit) {
  while (m_items.size() > limit) {
    dropped.push_back(m_items.front());
    m_items.pop_front();
  }
  if (m_items.empty()) return false;
  out = m_items.back();
  m_items.pop_back();
  return true;
}

std::vector<PreviewRequest> PreviewQueue::TakeAll() {
  std::vector<PreviewRequest> all(m_items.begin(), m_items.end());
  m_items.clear();
  return all;
}
