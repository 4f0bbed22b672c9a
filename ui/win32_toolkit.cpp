#include "ui/win32_toolkit.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace ui {
namespace {

// Code page of every text the forms hand over or take back.
constexpr UINT kFormCodePage = 936;

std::wstring Widen(const char* text) {
    if (text == nullptr || *text == '\0') return {};
    const int size = MultiByteToWideChar(kFormCodePage, 0, text, -1, nullptr, 0);
    if (size <= 1) return {};
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(kFormCodePage, 0, text, -1, wide.data(), size);
    wide.resize(static_cast<size_t>(size) - 1);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    const int size =
        WideCharToMultiByte(kFormCodePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(kFormCodePage, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
    return text;
}

// One running dialog: the view the form works on and the state the dialog procedure keeps.
class CDialogSession final : public IDialogView {
  public:
    explicit CDialogSession(IDialogForm& form) noexcept : m_form(form) {}

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The form threw: the dialog is ended and counts as not shown, since nothing may unwind
    // through the system's message dispatch.
    bool Failed() const noexcept { return m_bFailed; }

    int AddListEntry(ControlId list, const char* text, int32_t code) override {
        const std::wstring wide = Widen(text);
        const LRESULT position =
            Send(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
        if (position < 0) return -1;
        Send(list, CB_SETITEMDATA, static_cast<WPARAM>(position), static_cast<LPARAM>(code));
        return static_cast<int>(position);
    }
    int32_t ListEntryCode(ControlId list, int position) override {
        return static_cast<int32_t>(Send(list, CB_GETITEMDATA, static_cast<WPARAM>(position), 0));
    }
    int ListCount(ControlId list) override {
        const LRESULT count = Send(list, CB_GETCOUNT, 0, 0);
        return count < 0 ? 0 : static_cast<int>(count);
    }
    int ListSelection(ControlId list) override {
        const LRESULT position = Send(list, CB_GETCURSEL, 0, 0);
        return position < 0 ? -1 : static_cast<int>(position);
    }
    void SelectListEntry(ControlId list, int position) override {
        // -1 as WPARAM clears the selection.
        Send(list, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
    }
    void EnableControl(ControlId control, bool enabled) override {
        EnableWindow(GetDlgItem(m_window, control), enabled ? TRUE : FALSE);
    }
    std::string BoxText(ControlId box) override {
        const HWND control = GetDlgItem(m_window, box);
        const int length = GetWindowTextLengthW(control);
        if (length <= 0) return {};
        std::wstring wide(static_cast<size_t>(length) + 1, L'\0');
        const int copied = GetWindowTextW(control, wide.data(), length + 1);
        wide.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
        return Narrow(wide);
    }
    void ShowNumber(ControlId box, int64_t value) override {
        SetDlgItemTextW(m_window, box, std::to_wstring(value).c_str());
    }
    void ReportBadNumber(ControlId box, const char* message) override {
        // Titled like the dialog and owned by it, so that the user answers it first.
        wchar_t caption[128] = {};
        GetWindowTextW(m_window, caption, static_cast<int>(std::size(caption)));
        MessageBoxW(m_window, Widen(message).c_str(), caption, MB_OK | MB_ICONEXCLAMATION);
        // As a failed data exchange does: focus and select the box so that the user retypes it.
        const HWND control = GetDlgItem(m_window, box);
        SendMessageW(m_window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
        SendMessageW(control, EM_SETSEL, 0, -1);
    }

  private:
    LRESULT Send(ControlId control, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
        return SendDlgItemMessageW(m_window, control, message, wParam, lParam);
    }
    // True when the message was handled.
    bool Handle(UINT message, WPARAM wParam);

    IDialogForm& m_form;
    HWND m_window = nullptr;
    bool m_bFailed = false;
};

bool CDialogSession::Handle(UINT message, WPARAM wParam) {
    if (message != WM_COMMAND) return false;
    const int control = LOWORD(wParam);
    const UINT notification = HIWORD(wParam);
    if (notification == CBN_SELCHANGE) {
        m_form.OnSelectionChange(*this, control);
        return true;
    }
    // Buttons, Enter (IDOK) and Escape or the close box (IDCANCEL).
    if (notification != BN_CLICKED) return false;
    if (control == IDOK) {
        if (m_form.OnOk(*this)) EndDialog(m_window, IDOK);
        return true;
    }
    if (control == IDCANCEL) {
        EndDialog(m_window, IDCANCEL);
        return true;
    }
    return false;
}

INT_PTR CALLBACK CDialogSession::DialogProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* session = reinterpret_cast<CDialogSession*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        session->m_window = window;
        try {
            session->m_form.OnInit(*session);
        } catch (...) {
            session->m_bFailed = true;
            EndDialog(window, IDCANCEL);
        }
        return TRUE;  // the first tab stop gets the focus
    }
    auto* session = reinterpret_cast<CDialogSession*>(GetWindowLongPtrW(window, DWLP_USER));
    if (session == nullptr) return FALSE;
    try {
        return session->Handle(message, wParam) ? TRUE : FALSE;
    } catch (...) {
        session->m_bFailed = true;
        EndDialog(window, IDCANCEL);
        return TRUE;
    }
}

// The window a dialog without a parent is owned by: the root of the top-level window that is
// active on this thread, if any.
HWND DefaultOwner() noexcept {
    const HWND active = GetActiveWindow();
    return active != nullptr ? GetAncestor(active, GA_ROOTOWNER) : nullptr;
}

}  // namespace

DialogResult CWin32Toolkit::RunModal(int templateId, IDialogForm& form) {
    CDialogSession session(form);
    const INT_PTR result = DialogBoxParamW(
        static_cast<HMODULE>(m_module), MAKEINTRESOURCEW(templateId), DefaultOwner(),
        &CDialogSession::DialogProc, reinterpret_cast<LPARAM>(&session));
    if (result == -1 || session.Failed()) return DialogResult::kNotOpened;
    return result == IDOK ? DialogResult::kOk : DialogResult::kCancel;
}

}  // namespace ui
