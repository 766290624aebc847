/*
 * Turns udev block events into debounced USB storage notifications. A socket notifier drains the
 * monitor, and each change is noted in the debouncer with the clock's time. A single-shot timer,
 * set to the next due time, then hands due changes to the handler.
 */
#include "dialogs/usbwatcher.h"

#include <QSocketNotifier>
#include <chrono>

namespace {

uint64_t SteadyMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

CUsbWatcher::CUsbWatcher(Handler handler, uint64_t delayMs, Clock clock)
    : m_handler(std::move(handler)),
      m_clock(clock ? std::move(clock) : Clock(SteadyMs)),
      m_debounce(delayMs) {
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, [this] { OnTick(); });
}

CUsbWatcher::~CUsbWatcher() = default;

bool CUsbWatcher::Start() {
  // A second Start keeps the existing notifier.
  if (m_notifier) return true;
  if (!m_monitor.Open()) return false;
  m_notifier = std::make_unique<QSocketNotifier>(m_monitor.Fd(), QSocketNotifier::Read);
  connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
  return true;
}

void CUsbWatcher::OnReadable() {
  UdevProperties props;
  while (m_monitor.Receive(props)) OnEvent(props);
}

void CUsbWatcher::OnEvent(const UdevProperties& props) {
  const UsbStorageChange change = ClassifyBlockEvent(props);
  if (change == UsbStorageChange::None) return;
  m_debounce.Note(change, m_clock());
  Rearm();
}

void CUsbWatcher::Rearm() {
  // A negative wait means nothing is pending, so the timer is stopped.
  const int64_t in = m_debounce.NextDueIn(m_clock());
  if (in < 0)
    m_timer.stop();
  else
    m_timer.start(int(in));
}

void CUsbWatcher::OnTick() {
  for (UsbStorageChange change : m_debounce.TakeDue(m_clock()))
    if (m_handler) m_handler(change);
  // Rearmed for changes noted but not yet due.
  Rearm();
}
