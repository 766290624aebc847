/*
 * Builds a Qt dialog from a template table and runs it as a modal dialog, as a main-window event
 * loop, or as a modeless window. Each entry point first calls BuildWindow, which runs
 * DoDataExchange so that a subclass can register its own controls, then places bound or stock
 * controls by the template. OnInitDialog runs next, and SetInitialFocus may move the focus to the
 * first tab stop. Commands reach OnCommand, where a handler from OnCommandId wins over the OK and
 * Cancel defaults; Enter, Escape, close, accept and reject are all routed into WM_COMMAND or
 * OnClose. EndDialog records the result and stops whichever loop is running, so a dialog ended
 * inside OnInitDialog returns before any loop starts.
 */
#include "ui/cdialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>

#include "core/config.h"
#include "ui/combobox.h"
#include "ui/datetimectrl.h"
#include "ui/listctrl.h"
#include "ui/mainwnd.h"
#include "ui/stdctrls.h"
#include "ui/tabstops.h"
#include "ui/treectrl.h"

// Null or empty text skips the lookup; otherwise the language table's text is used, and the text
// as written when the lookup comes back empty.
CString TemplateText(const char16_t* text) {
  if (!text || !*text) return CString();
  const CString translated = GetLangText(text);
  return translated.IsEmpty() ? CString(text) : translated;
}

CDialog::CDialog(const DlgTemplate* dlgTemplate, CWnd* parent)
    : QDialog(parent ? parent->GetWidget() : nullptr), CWnd(this), m_pTemplate(dlgTemplate) {
  // WS_CHILD makes the dialog an embedded widget instead of a top-level window, which is what the
  // isWindow() checks below tell apart.
  m_dwStyle = m_pTemplate ? m_pTemplate->style : (WS_POPUP | WS_VISIBLE | WS_SYSMENU);
  if (m_dwStyle & WS_CHILD) setWindowFlags(Qt::Widget);
}

CDialog::~CDialog() = default;

// Only the pointer is stored, so ctrl must stay alive while the window is built; a second call
// with the same id replaces the first.
void CDialog::DDX_Control(int id, CWnd& ctrl) { m_bindings[id] = &ctrl; }

void CDialog::OnCommandId(int id, std::function<void()> handler) { m_handlers[id] = std::move(handler); }

// Any kind not listed here becomes a CStatic; each new control is parented to this dialog.
QWidget* CDialog::MakeStockControl(const DlgItemTemplate& item) {
  switch (item.kind) {
    case DlgItemKind::Button:
      return new CButton(this);
    case DlgItemKind::Edit:
      return new CEdit(this);
    case DlgItemKind::Progress:
      return new CProgressCtrl(this);
    case DlgItemKind::List:
      return new CListCtrl(this);
    case DlgItemKind::Tree:
      return new CTreeCtrl(this);
    case DlgItemKind::Combo:
      return new CComboBox(this);
    case DlgItemKind::Date:
      return new CDateTimeCtrl(this);
    default:
      return new CStatic(this);
  }
}

bool CDialog::BuildWindow() {
  // The flag is set before building, so DoModal, RunAsMainWindow and Create can all call this and
  // the controls are made only once; the bindings are cleared so that DoDataExchange fills them
  // afresh.
  if (m_bCreated) return true;
  m_bCreated = true;
  m_bindings.clear();
  DoDataExchange();
  if (m_pTemplate) {
    resize(m_pTemplate->cx, m_pTemplate->cy);
    for (size_t i = 0; i < m_pTemplate->itemCount; ++i) {
      const DlgItemTemplate& item = m_pTemplate->items[i];
      auto bound = m_bindings.find(item.id);
      QWidget* widget = bound != m_bindings.end() ? bound->second->GetWidget() : MakeStockControl(item);
      // The widget may not be a CWnd; geometry, visibility and enabling still apply, but id, style
      // and text are set only when it is.
      CWnd* wnd = CWnd::FromWidget(widget);
      widget->setParent(this);
      widget->setGeometry(item.x, item.y, item.cx, item.cy);
      widget->setHidden(!(item.style & WS_VISIBLE));
      widget->setEnabled(!(item.style & WS_DISABLED));
      if (wnd) {
        wnd->SetDlgCtrlID(item.id);
        wnd->SetStyle(item.style);
        wnd->SetExStyle(item.exStyle);
        wnd->SetWindowText(TemplateText(item.text));
        // Only bound controls get PreSubclassWindow, after their id, style and text are in place.
        if (bound != m_bindings.end()) wnd->PreSubclassWindow();
      }
    }
    SetWindowText(TemplateText(m_pTemplate->caption));
  }
  return true;
}

void CDialog::SetInitialFocus(BOOL initResult) {
  // Runs only when OnInitDialog answered nonzero, the dialog is top-level and nothing has the
  // focus yet, so a focus placed by OnInitDialog is kept.
  if (initResult && isWindow() && !focusWidget()) FocusFirstTabStop(this);
}

bool CDialog::focusNextPrevChild(bool next) {
  // An embedded page keeps Qt's own walk; only a top-level window walks its template tab stops.
  if (!isWindow()) return QDialog::focusNextPrevChild(next);
  return MoveToNextTabStop(this, next);
}

INT_PTR CDialog::DoModal() {
  // Clears a previous end, so a result left from an earlier run does not end this one at once.
  m_bEnded = false;
  BuildWindow();
  SetInitialFocus(OnInitDialog());
  if (m_bEnded) return m_nResult;
  // Over the window it belongs to, unless it placed itself: left to the toolkit, a dialog is put
  // off that window's centre by the frame it guesses, the more so at a larger scale.
  if (parentWidget() && !testAttribute(Qt::WA_Moved)) CenterWndOnOwner(this, parentWidget()->window());
  setModal(true);
  m_bInModal = true;
  int r = exec();
  m_bInModal = false;
  // When EndDialog ran, its stored result is returned; if the loop closed some other way, exec's
  // own code is.
  return m_bEnded ? m_nResult : r;
}

INT_PTR CDialog::RunAsMainWindow() {
  m_bEnded = false;
  BuildWindow();
  SetInitialFocus(OnInitDialog());
  if (m_bEnded) return m_nResult;
  QEventLoop loop;
  // EndDialog exits this loop through the pointer; it is cleared afterwards so that a later
  // EndDialog only hides the window.
  m_pMainLoop = &loop;
  loop.exec();
  m_pMainLoop = nullptr;
  hide();
  return m_nResult;
}

BOOL CDialog::Create() {
  BuildWindow();
  BOOL ok = OnInitDialog();
  SetInitialFocus(ok);
  // Shown only when the template style has WS_VISIBLE and OnInitDialog did not end the dialog.
  if (!m_bEnded && (m_dwStyle & WS_VISIBLE)) show();
  return ok || !m_bEnded;
}

void CDialog::EndDialog(int result) {
  m_bEnded = true;
  m_nResult = result;
  // The main loop is checked first, then the modal loop; a modeless dialog is only hidden and
  // stays alive.
  if (m_pMainLoop)
    m_pMainLoop->exit(result);
  else if (m_bInModal)
    done(result);
  else
    hide();
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
  // The low 16 bits of wParam carry the control id, e.g. 0x00010001 gives id 1.
  const int id = int(wParam & 0xFFFF);
  auto it = m_handlers.find(id);
  if (it != m_handlers.end()) {
    auto handler = it->second;  // the handler may change the map
    // The handler is copied out before the call so that it can add or remove handlers without
    // pulling itself from under the running call.
    handler();
    return TRUE;
  }
  if (id == IDOK) {
    OnOK();
    return TRUE;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  // FALSE tells the caller the command was not handled here.
  return FALSE;
}

LRESULT CDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    // WM_CLOSE is answered by OnClose, which cancels by default, and does not reach the base
    // window procedure.
    OnClose();
    return 0;
  }
  return CWnd::WindowProc(msg, wParam, lParam);
}

void CDialog::SetWindowText(const CString& text) {
  m_strText = text;
  setWindowTitle(ToQString(text));
}

namespace {

// A push button with the keyboard focus inside this dialog: Enter presses it, as the focused
// button is the default one while it has the focus. Check boxes and radios are left out.
QAbstractButton* FocusedPushButton(QWidget* dialog) {
  // The focus widget of the whole top-level window is taken and then must lie inside this dialog,
  // so an embedded page answers only for its own buttons.
  auto* button = qobject_cast<QAbstractButton*>(dialog->window()->focusWidget());
  if (!button || !button->isEnabled() || !button->isVisible() || button->isCheckable()) return nullptr;
  if (!dialog->isAncestorOf(button)) return nullptr;
  if (CWnd* wnd = CWnd::FromWidget(button)) {
    const DWORD type = wnd->GetStyle() & BS_TYPEMASK;
    // A button with no CWnd behind it passes without this style check.
    if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_OWNERDRAW) return nullptr;
  }
  return button;
}

}  // namespace

void CDialog::keyPressEvent(QKeyEvent* event) {
  // Any modifier but the keypad one, e.g. Ctrl+Enter, goes to the default handling; keypad Enter
  // still counts as Enter.
  if (event->modifiers() & ~Qt::KeypadModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter) {
    if (QAbstractButton* button = FocusedPushButton(this)) {
      button->click();
      return;
    }
  }
  // A page never ends on Enter or Escape: the keys go on to the window around it, whose
  // default button or Cancel answers them.
  if (!isWindow() && (enter || event->key() == Qt::Key_Escape)) {
    event->ignore();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    SendMessage(WM_COMMAND, IDCANCEL);
    return;
  }
  if (enter) {
    // The default command is the last template button with BS_DEFPUSHBUTTON style, or IDOK when
    // there is none.
    int defId = IDOK;
    if (m_pTemplate) {
      for (size_t i = 0; i < m_pTemplate->itemCount; ++i) {
        const DlgItemTemplate& item = m_pTemplate->items[i];
        if (item.kind == DlgItemKind::Button && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
          defId = item.id;
      }
    }
    SendMessage(WM_COMMAND, WPARAM(defId));
    return;
  }
  QWidget::keyPressEvent(event);
}

void CDialog::closeEvent(QCloseEvent* event) {
  // Qt never closes the window on its own; closing always goes through OnClose, and nothing more
  // happens once the dialog has ended.
  event->ignore();
  if (!m_bEnded) OnClose();
}

// Routed through WM_COMMAND so that a handler from OnCommandId, or an OnCancel or OnOK override,
// answers Qt's own accept and reject.
void CDialog::reject() { SendMessage(WM_COMMAND, IDCANCEL); }

void CDialog::accept() { SendMessage(WM_COMMAND, IDOK); }
