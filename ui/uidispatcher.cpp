#include "ui/uidispatcher.h"

#include <QCoreApplication>
#include <QObject>
#include <atomic>

#include "platform/msgbus.h"

namespace {

class CQtUiDispatcher : public CMessageDispatcher {
 public:
  CQtUiDispatcher() : m_context(new QObject) {}
  ~CQtUiDispatcher() override {
    Close();
    delete m_context;  // drops wake-ups still queued in the event loop
  }

 protected:
  void Wake() override {
    // Queue lock held: only post, never block. One pending wake-up is enough.
    if (m_wakePending.exchange(true)) return;
    QMetaObject::invokeMethod(
        m_context,
        [this] {
          m_wakePending.store(false);
          RunPending();
        },
        Qt::QueuedConnection);
  }

 private:
  QObject* m_context;
  std::atomic<bool> m_wakePending{false};
};

CQtUiDispatcher* g_dispatcher = nullptr;

}  // namespace

void InstallUiDispatcher() {
  if (g_dispatcher) return;
  g_dispatcher = new CQtUiDispatcher;
  SetUiDispatcher(g_dispatcher);
}

void RemoveUiDispatcher() {
  if (!g_dispatcher) return;
  SetUiDispatcher(nullptr);
  delete g_dispatcher;
  g_dispatcher = nullptr;
}
