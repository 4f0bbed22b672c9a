// Drives a dialog of the DLL as a user would: the edit operation runs on a thread of its own (as
// on a host's window thread), the test finds that thread's dialog (by thread, so that runs in
// parallel never meet), reads and sets its controls through their messages, presses its
// buttons and answers its message boxes.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "wintest/module.h"

namespace wintest {

class CDialogRun {
  public:
    // Starts `operation` (kEditSettings, kEditAnalogAddress or kEditDigitalAddress).
    CDialogRun(CDriver& driver, Slot operation);
    // Cancels whatever is still open and waits for the thread.
    ~CDialogRun();
    CDialogRun(const CDialogRun&) = delete;
    CDialogRun& operator=(const CDialogRun&) = delete;

    // The dialog, once it shows (the case is aborted when none shows within seconds).
    HWND Dialog();
    std::wstring Caption();

    std::wstring Text(int control);
    void Type(int box, const std::wstring& text);
    bool Enabled(int control);
    std::vector<std::wstring> Entries(int list);
    int Selection(int list);
    std::wstring SelectedText(int list);  // L"" when nothing is selected
    // Selects the entry with this text and notifies the dialog, as a user's pick does. With
    // `expectBox` the notification is posted, since the dialog then answers with a message box.
    void Pick(int list, const std::wstring& text, bool expectBox = false);
    // Presses a button (BM_CLICK, posted: the press may open a message box).
    void Press(int button);
    // The control that has the input focus on the dialog's thread.
    int FocusedControl();

    // A message box the dialog opened, or null when none shows within the wait.
    HWND WaitForMessageBox(DWORD milliseconds = 5000);
    std::wstring MessageText(HWND box);
    void AnswerMessageBox(HWND box);

    // True once the operation returned; then Result() is its string.
    bool WaitForEnd(DWORD milliseconds = 5000);
    const std::string& Result();
    // Until every message sent or posted so far has been handled by the dialog's thread.
    void Settle();

  private:
    static DWORD WINAPI Run(void* self);
    HWND Control(int id);

    CDriver& m_driver;
    Slot m_operation;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
    HWND m_dialog = nullptr;
    std::string m_result;
    bool m_bEnded = false;
};

}  // namespace wintest
