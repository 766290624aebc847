/*
 * Runs the start-up splash: ShowSplashScreen loads the skin picture, makes the one window, records
 * it in SplashWnd and starts a 100-ms timer whose ticks drive Tick. Tick counts the shared
 * SplashCountdown down unless SplashPaused is set; the skip area and HandleSplashKey change those
 * same values, and the next tick acts on them. At zero the window closes, clears SplashWnd and
 * then runs the end callback.
 */
#include "ckctrl/splashwnd.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "core/config.h"
#include "platform/shell.h"
#include "ui/drawpic.h"
#include "ui/uifont.h"

namespace {

// Half-open test: the right and bottom edges lie outside.
bool Inside(const RECT& r, QPoint p) {
  return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom;
}

}  // namespace

CSplashWnd* GetSplashWnd() { return dynamic_cast<CSplashWnd*>(SplashWnd); }

CSplashWnd::CSplashWnd(CWnd* parent, QImage picture, const SplashLayout& layout, std::function<void()> onEnd)
    : QWidget(parent ? parent->GetWidget() : nullptr, Qt::SplashScreen | Qt::FramelessWindowHint),
      CWnd(this),
      m_picture(std::move(picture)),
      m_layout(layout),
      m_onEnd(std::move(onEnd)) {
  // A negative layout countdown becomes 0, so the first tick ends the splash.
  SplashCountdown.store(uint32_t(std::max(0, layout.countdown)));
  SplashPaused.store(FALSE);
  setAttribute(Qt::WA_DeleteOnClose);
  setCursor(Qt::ArrowCursor);
  resize(m_picture.size());
}

CSplashWnd::~CSplashWnd() {
  if (SplashWnd == this) SplashWnd = nullptr;
}

bool CSplashWnd::ShowSplashScreen(CWnd* parent, const SplashLayout& layout, std::function<void()> onEnd) {
  // An existing splash is kept and counts as success; no second window is made.
  if (SplashWnd) return true;
  const SkinImage* art = FindSkinImage(u"Other/Splash.bmp");
  QImage picture;
  if (!art || !LoadBmpFromMem(picture, art->data, art->size) || picture.isNull()) return false;
  auto* splash = new CSplashWnd(parent, std::move(picture), layout, std::move(onEnd));
  SplashWnd = splash;
  // Centred on the screen the parent is on.
  if (QScreen* screen = splash->screen()) {
    const QRect area = screen->availableGeometry();
    splash->move(area.center() - QPoint(splash->width() / 2, splash->height() / 2));
  }
  splash->show();
  splash->SetTimer(SPLASH_TIMER, SPLASH_TICK_MS);
  return true;
}

void CSplashWnd::OnTimer(UINT_PTR id) {
  if (id == SPLASH_TIMER) Tick();
}

void CSplashWnd::Tick() {
  if (m_ended) return;
  if (!m_topMost) {
    m_topMost = true;
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();  // a flag change hides the window until it is shown again
  }
  const uint32_t left = SplashCountdown.load();
  if (left > 0) {
    if (SplashPaused.load()) return;
    SplashCountdown.store(left - 1);
    const RECT& r = m_layout.countdownRect;
    // Repaints only when the shown digit changes: from 30, the stores of 20, 10 and 0 turn
    // ShownDigit from 3 to 2, 1 and 0.
    if ((left - 1) % 10 == 0) update(r.left, r.top, r.right - r.left, r.bottom - r.top);
    return;
  }
  // From here on Tick returns at once, so the callback cannot run twice; the callback is moved out
  // before close, and SplashWnd is cleared before it runs, so it sees no splash.
  m_ended = true;
  KillTimer(SPLASH_TIMER);
  std::function<void()> onEnd = std::move(m_onEnd);
  close();  // deletes the window later (WA_DeleteOnClose)
  SplashWnd = nullptr;
  if (onEnd) onEnd();
}

void CSplashWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, m_picture);
  QFont font(ToQString(GetUiFontFace()));
  font.setPixelSize(36);
  font.setWeight(QFont::Normal);
  p.setFont(font);
  p.setPen(QColor(0xFF, 0xF8, 0x3D));
  const RECT& r = m_layout.countdownRect;
  // Wide enough for one digit; vertically centred at the left of the box.
  p.drawText(QRect(r.left, r.top, std::max(40, int(r.right - r.left)), r.bottom - r.top),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::number(ShownDigit(Countdown())));
}

void CSplashWnd::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (Inside(m_layout.skipRect, pos)) {
    SplashCountdown.store(0);
  } else if (Inside(m_layout.helpRect, pos)) {
    // m_topMost stays true, so Tick does not raise the window again.
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    show();
    // A settings address: opened only when it is http or https.
    ShellOpenWebUrl(GetSoftCfg(u"HelpSoft"));
  }
}

void CSplashWnd::keyPressEvent(QKeyEvent* e) {
  if (!HandleSplashKey(e->key())) QWidget::keyPressEvent(e);
}
