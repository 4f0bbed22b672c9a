// korvel_wintest DLL --picture settings|address-analog|address-digital FOLDER
//
// Shows one dialog with typical values and holds it open for a screen shot taken from outside
// (the X display's root window): writes FOLDER\NAME.ready with the dialog's place on the screen
// as WIDTHxHEIGHT+LEFT+TOP, waits until FOLDER\NAME.done exists, then cancels the dialog.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

#include "wintest/dialog_driver.h"
#include "wintest/harness.h"

namespace wintest {

int TakePicture(const std::string& name, const std::string& folder) {
    CDriver driver;
    Slot operation = kEditSettings;
    if (name == "settings") {
        driver.SetSettings("2 19200 1 8 0 1");
    } else if (name == "address-analog") {
        driver.SetAnalogAddress("D:100:U16");
        operation = kEditAnalogAddress;
    } else if (name == "address-digital") {
        driver.SetDigitalAddress("R:10.F:BIT");
        operation = kEditDigitalAddress;
    } else {
        std::fprintf(stderr, "no picture %s\n", name.c_str());
        return 2;
    }
    try {
        CDialogRun run(driver, operation);
        const HWND dialog = run.Dialog();
        // Away from the screen's corner, so that the picture shows the whole frame.
        SetWindowPos(dialog, HWND_TOP, 16, 16, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        // In front, with its caption drawn active, as the user sees it.
        SetForegroundWindow(dialog);
        run.Settle();
        RedrawWindow(dialog, nullptr, nullptr,
                     RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        run.Settle();
        RECT rect{};
        GetWindowRect(dialog, &rect);

        const std::string ready = folder + "\\" + name + ".ready";
        const std::string done = folder + "\\" + name + ".done";
        if (FILE* file = std::fopen((ready + ".tmp").c_str(), "wb")) {
            std::fprintf(file, "%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top,
                         rect.left, rect.top);
            std::fclose(file);
            MoveFileA((ready + ".tmp").c_str(), ready.c_str());
        } else {
            std::fprintf(stderr, "cannot write %s\n", ready.c_str());
            return 1;
        }
        for (int waited = 0; GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES;
             waited += 20) {
            if (waited > 30000) {
                std::fprintf(stderr, "no %s within 30 s\n", done.c_str());
                return 1;
            }
            Sleep(20);
        }
        run.Press(IDCANCEL);
        return run.WaitForEnd() ? 0 : 1;
    } catch (const CaseAborted&) {
        return 1;
    }
}

}  // namespace wintest
