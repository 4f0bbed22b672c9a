// The Win32 back end of the dialog toolkit: modal dialogs built from the dialog templates of one
// module (the plug-in DLL), with real controls driven by their messages. Texts go to the controls
// as UTF-16, converted from code page 936, so that they show correctly whatever the system's code
// page is; box texts come back as code page 936.
#pragma once

#include "ui/toolkit.h"

namespace ui {

class CWin32Toolkit final : public IToolkit {
  public:
    // `module`: the HMODULE whose dialog templates are shown.
    explicit CWin32Toolkit(void* module) noexcept : m_module(module) {}

    // Runs the dialog's modal loop on the calling thread. The dialog has no parent of its own;
    // like a dialog of the host's class library without a parent, it is owned by the top-level
    // window active on the calling thread, if there is one, which stays disabled meanwhile.
    DialogResult RunModal(int templateId, IDialogForm& form) override;

  private:
    void* m_module;
};

}  // namespace ui
