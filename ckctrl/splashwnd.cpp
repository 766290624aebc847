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

CSplashWnd* g_splash = nullptr;

bool Inside(const RECT& r, QPoint p) {
  return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom;
}

}  // namespace

CSplashWnd* GetSplashWnd() { return g_splash; }

CSplashWnd::CSplashWnd(CWnd* parent, QImage picture, const SplashLayout& layout, std::function<void()> onEnd)
    : QWidget(parent ? parent->GetWidget() : nullptr, Qt::SplashScreen | Qt::FramelessWindowHint),
      CWnd(this),
      m_picture(std::move(picture)),
      m_layout(layout),
      m_onEnd(std::move(onEnd)),
      m_countdown(layout.countdown) {
  setAttribute(Qt::WA_DeleteOnClose);
  setCursor(Qt::ArrowCursor);
  resize(m_picture.size());
}

CSplashWnd::~CSplashWnd() {
  if (g_splash == this) g_splash = nullptr;
}

bool CSplashWnd::ShowSplashScreen(CWnd* parent, const SplashLayout& layout, std::function<void()> onEnd) {
  if (g_splash) return true;
  const SkinImage* art = FindSkinImage(u"Other/Splash.bmp");
  QImage picture;
  if (!art || !LoadBmpFromMem(picture, art->data, art->size) || picture.isNull()) return false;
  g_splash = new CSplashWnd(parent, std::move(picture), layout, std::move(onEnd));
  // Centred on the screen the parent is on.
  if (QScreen* screen = g_splash->screen()) {
    const QRect area = screen->availableGeometry();
    g_splash->move(area.center() - QPoint(g_splash->width() / 2, g_splash->height() / 2));
  }
  g_splash->show();
  g_splash->SetTimer(SPLASH_TIMER, SPLASH_TICK_MS);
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
  if (m_countdown > 0) {
    if (m_paused) return;
    --m_countdown;
    const RECT& r = m_layout.countdownRect;
    if (m_countdown % 10 == 0) update(r.left, r.top, r.right - r.left, r.bottom - r.top);
    return;
  }
  m_ended = true;
  KillTimer(SPLASH_TIMER);
  std::function<void()> onEnd = std::move(m_onEnd);
  close();  // deletes the window later (WA_DeleteOnClose)
  g_splash = nullptr;
  if (onEnd) onEnd();
}

bool CSplashWnd::HandleKey(int qtKey) {
  if (!g_splash) return false;
  if (qtKey == Qt::Key_Escape) {
    g_splash->m_countdown = 0;
    return true;
  }
  if (qtKey == Qt::Key_Space) {
    g_splash->m_paused = !g_splash->m_paused;
    return true;
  }
  return false;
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
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::number(ShownDigit(m_countdown)));
}

void CSplashWnd::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (Inside(m_layout.skipRect, pos)) {
    m_countdown = 0;
  } else if (Inside(m_layout.helpRect, pos)) {
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    show();
    // A settings address: opened only when it is http or https.
    ShellOpenWebUrl(GetSoftCfg(u"HelpSoft"));
  }
}

void CSplashWnd::keyPressEvent(QKeyEvent* e) {
  if (!HandleKey(e->key())) QWidget::keyPressEvent(e);
}
