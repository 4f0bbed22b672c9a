// The little a dialog form needs of a window toolkit, so that the forms' logic (what the lists
// hold, what a pick changes, what OK returns) stays apart from any toolkit and is tested with a
// scripted back end. The Win32 back end carries the same calls to real dialog controls.
//
// Texts handed to the toolkit are the plug-in's own strings, 8-bit code page 936; the back end
// turns them into whatever its controls show.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

using ControlId = int;

// The controls of one dialog while it runs.
class IDialogView {
  public:
    // Drop-down lists. Positions count from 0; lists are unsorted, so a new entry goes last.
    // Returns the new entry's position.
    virtual int AddListEntry(ControlId list, const char* text, int32_t code) = 0;
    virtual int32_t ListEntryCode(ControlId list, int position) = 0;
    virtual int ListCount(ControlId list) = 0;
    // -1: nothing selected.
    virtual int ListSelection(ControlId list) = 0;
    // -1 clears the selection. A selection made here does not call the form's OnSelectionChange
    // (as CB_SETCURSEL sends no CBN_SELCHANGE): forms preselect entries during OnInit.
    virtual void SelectListEntry(ControlId list, int position) = 0;

    virtual void EnableControl(ControlId control, bool enabled) = 0;

    // Edit boxes: the text as the user left it, and a number shown in decimal.
    virtual std::string BoxText(ControlId box) = 0;
    virtual void ShowNumber(ControlId box, int64_t value) = 0;

    // Tells the user that `box` does not hold a valid number (`message`: code page 936) and puts
    // the input focus back into it.
    virtual void ReportBadNumber(ControlId box, const char* message) = 0;

  protected:
    ~IDialogView() = default;
};

// What a dialog does; the toolkit calls it while the dialog runs.
class IDialogForm {
  public:
    // Once, after the controls exist and before the user sees them.
    virtual void OnInit(IDialogView& view) = 0;
    // The user picked an entry of `list` (the selection-change notification).
    virtual void OnSelectionChange(IDialogView& view, ControlId list) = 0;
    // The user pressed OK. True ends the dialog with OK; false keeps it open.
    virtual bool OnOk(IDialogView& view) = 0;

  protected:
    ~IDialogForm() = default;
};

enum class DialogResult : uint8_t {
    kOk,
    kCancel,     // Cancel, the close box, Escape
    kNotOpened,  // the dialog could not be created or shown
};

// Runs dialogs built from the plug-in's templates.
class IToolkit {
  public:
    // Shows template `templateId` modally, without a parent window, and returns how it ended.
    virtual DialogResult RunModal(int templateId, IDialogForm& form) = 0;

  protected:
    ~IToolkit() = default;
};

}  // namespace ui
