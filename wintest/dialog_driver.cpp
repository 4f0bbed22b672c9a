/*
 * Starts an edit operation on a worker thread and works the dialog it opens from the test's own
 * thread. Run leaves the operation's string in m_result, which has no lock: the test side reads it
 * only once the thread has ended. Dialog() waits for the window and caches its handle in m_dialog,
 * and the control methods reach their controls through it. Steps that may open a message box are
 * posted, because a sent message would hold the test thread until the box is answered, which is
 * that same thread's job.
 */
#include "wintest/dialog_driver.h"

#include "wintest/harness.h"

namespace wintest {
namespace {

struct Search {
    HWND owner;  // null: an unowned dialog
    HWND found;
};

// Matches a visible window of class #32770, which Windows gives to dialogs and message boxes
// alike, so the owner is what tells the two apart. FALSE ends the enumeration at the first match.
BOOL CALLBACK FindDialog(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    // A modal dialog becomes visible only after WM_INITDIALOG has returned, so a dialog found here
    // already has its lists and boxes filled.
    if (std::wstring(name) == L"#32770" && IsWindowVisible(window) &&
        GetWindow(window, GW_OWNER) == search->owner) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND FindThreadDialog(DWORD thread, HWND owner) {
    Search search{owner, nullptr};
    EnumThreadWindows(thread, &FindDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

CDialogRun::CDialogRun(CDriver& driver, Slot operation) : m_driver(driver), m_operation(operation) {
    m_thread = CreateThread(nullptr, 0, &CDialogRun::Run, this, 0, &m_threadId);
    REQUIRE(m_thread != nullptr);
}

DWORD WINAPI CDialogRun::Run(void* context) {
    auto* self = static_cast<CDialogRun*>(context);
    switch (self->m_operation) {
        case kEditSettings:
            self->m_result = self->m_driver.EditSettings();
            break;
        case kEditAnalogAddress:
            self->m_result = self->m_driver.EditAnalogAddress();
            break;
        case kEditDigitalAddress:
            self->m_result = self->m_driver.EditDigitalAddress();
            break;
        default:
            self->m_result = "<not an edit operation>";
    }
    return 0;
}

CDialogRun::~CDialogRun() {
    // A failed case may leave a message box or the dialog open: close them so the thread ends.
    for (int round = 0; round < 20 && WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT; ++round) {
        // Looks for the windows afresh instead of calling Dialog(), which can throw. The message
        // box goes first, since the dialog's code is still waiting inside it.
        if (const HWND dialog = FindThreadDialog(m_threadId, nullptr)) {
            if (const HWND box = FindThreadDialog(m_threadId, dialog)) {
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            } else {
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            }
        }
        WaitForSingleObject(m_thread, 250);
    }
    // Twenty rounds of 250 ms give the thread about five seconds. After that the process is ended,
    // since a thread still running would go on using this object and the driver after their
    // destruction.
    if (WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "FATAL: the dialog thread does not end\n");
        ExitProcess(4);
    }
    CloseHandle(m_thread);
}

HWND CDialogRun::Dialog() {
    for (int waited = 0; m_dialog == nullptr && waited < 10000; waited += 10) {
        m_dialog = FindThreadDialog(m_threadId, nullptr);
        if (m_dialog == nullptr) {
            // The wait doubles as the 10 ms pause of the poll and ends it early if the operation
            // returns without a dialog.
            if (WaitForSingleObject(m_thread, 10) == WAIT_OBJECT_0) break;
        }
    }
    if (m_dialog == nullptr) {
        Fail(__FILE__, __LINE__,
             "no dialog showed; the operation returned \"" +
                 Printable(m_bEnded || WaitForEnd(0) ? m_result : "") + "\"");
        throw CaseAborted{};
    }
    return m_dialog;
}

HWND CDialogRun::Control(int id) {
    const HWND control = GetDlgItem(Dialog(), id);
    // A message to a null window would merely come back as 0 or empty text, so a missing control,
    // or a dialog already closed, aborts the case here.
    if (control == nullptr) {
        Fail(__FILE__, __LINE__, "the dialog has no control " + std::to_string(id));
        throw CaseAborted{};
    }
    return control;
}

std::wstring CDialogRun::Caption() {
    wchar_t text[256] = {};
    GetWindowTextW(Dialog(), text, 256);
    return text;
}

std::wstring CDialogRun::Text(int control) {
    wchar_t text[256] = {};
    GetWindowTextW(Control(control), text, 256);
    return text;
}

void CDialogRun::Type(int box, const std::wstring& text) {
    SendMessageW(Control(box), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool CDialogRun::Enabled(int control) {
    return IsWindowEnabled(Control(control)) != FALSE;
}

std::vector<std::wstring> CDialogRun::Entries(int list) {
    const HWND combo = Control(list);
    std::vector<std::wstring> entries;
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // One character more than the length, for the terminator CB_GETLBTEXT writes; it is cut
        // off again below. A negative length, which is an error, gives an empty text.
        std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
        SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(length > 0 ? length : 0));
        entries.push_back(text);
    }
    return entries;
}

int CDialogRun::Selection(int list) {
    return static_cast<int>(SendMessageW(Control(list), CB_GETCURSEL, 0, 0));
}

std::wstring CDialogRun::SelectedText(int list) {
    const int selection = Selection(list);
    if (selection < 0) return L"";
    return Entries(list).at(static_cast<size_t>(selection));
}

void CDialogRun::Pick(int list, const std::wstring& text, bool expectBox) {
    const HWND combo = Control(list);
    const LRESULT position = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                          reinterpret_cast<LPARAM>(text.c_str()));
    if (position < 0) {
        Fail(__FILE__, __LINE__, "list " + std::to_string(list) + " has no entry " + Show(text));
        throw CaseAborted{};
    }
    // CB_SETCURSEL sends no CBN_SELCHANGE, so the notification follows by hand. When sent, it
    // returns only after the form has reacted, and the caller can check the outcome at once.
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
    const WPARAM command = MAKEWPARAM(list, CBN_SELCHANGE);
    if (expectBox) {
        PostMessageW(Dialog(), WM_COMMAND, command, reinterpret_cast<LPARAM>(combo));
    } else {
        SendMessageW(Dialog(), WM_COMMAND, command, reinterpret_cast<LPARAM>(combo));
    }
}

void CDialogRun::Press(int button) {
    PostMessageW(Control(button), BM_CLICK, 0, 0);
}

int CDialogRun::FocusedControl() {
    // A thread whose window is not active has no focus; after a message box the dialog may take
    // a moment to be active again. (Only one window can be in front: the test runs that show
    // dialogs take turns, see CMakeLists.txt.)
    for (int attempt = 0; attempt < 20; ++attempt) {
        Settle();
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (GetGUIThreadInfo(m_threadId, &info) && info.hwndFocus != nullptr &&
            info.hwndActive == Dialog()) {
            return GetDlgCtrlID(info.hwndFocus);
        }
        Sleep(25);
    }
    return 0;
}

HWND CDialogRun::WaitForMessageBox(DWORD milliseconds) {
    // The box is told from the dialog by being owned by it. A wait of 0 still looks once, and the
    // loop stops when the thread has ended.
    for (DWORD waited = 0; waited <= milliseconds; waited += 10) {
        if (const HWND box = FindThreadDialog(m_threadId, Dialog())) return box;
        if (WaitForSingleObject(m_thread, 10) == WAIT_OBJECT_0) break;
    }
    return nullptr;
}

std::wstring CDialogRun::MessageText(HWND box) {
    // The text of a message box is its static control 0xFFFF.
    wchar_t text[512] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 512);
    return text;
}

void CDialogRun::AnswerMessageBox(HWND box) {
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    // The window is gone before the code behind MessageBoxW has run on, such as the focus change
    // in ReportBadNumber; Settle waits for that.
    for (int waited = 0; IsWindow(box) && waited < 5000; waited += 10) Sleep(10);
    CHECK(!IsWindow(box));
    Settle();
}

void CDialogRun::Settle() {
    // A sent message is handled only once the thread takes messages again, after everything the
    // previous ones started.
    DWORD_PTR ignored = 0;
    if (m_dialog != nullptr && IsWindow(m_dialog)) {
        SendMessageTimeoutW(m_dialog, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
    }
}

bool CDialogRun::WaitForEnd(DWORD milliseconds) {
    // Once true, the answer is kept and later calls do not wait; 0 asks without waiting.
    if (!m_bEnded) m_bEnded = WaitForSingleObject(m_thread, milliseconds) == WAIT_OBJECT_0;
    return m_bEnded;
}

const std::string& CDialogRun::Result() {
    if (!WaitForEnd()) {
        Fail(__FILE__, __LINE__, "the dialog did not close");
        throw CaseAborted{};
    }
    return m_result;
}

}  // namespace wintest
