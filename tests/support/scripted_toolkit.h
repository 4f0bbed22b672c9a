// A toolkit back end that plays a user: when a dialog shows, it runs a script of steps (type into
// a box, pick a list entry by the text it shows, press OK or Cancel) against the form, and keeps
// the controls' state for the test to look at afterwards or in between.
//
// It knows the two templates' controls by their own table, so a form that talks to a control the
// template lacks, uses a list as a box, or has the user act on a disabled control fails the test.
// Texts come in as code page 936, as the forms hand them to any toolkit; the queries give them
// back in UTF-8 so that tests compare against readable literals.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit.h"

namespace testing_support {

// Strict conversion; a text that is not code page 936 comes back as "<not cp936: ...>" so that
// it can never equal an expected text.
std::string Utf8FromCp936(std::string_view text);

class ScriptedView final : public ui::IDialogView {
  public:
    struct Report {
        ui::ControlId box;
        std::string message;  // UTF-8
    };

    explicit ScriptedView(int templateId);

    // What the user sees, texts in UTF-8.
    std::vector<std::string> Texts(ui::ControlId list) const;
    std::vector<int32_t> Codes(ui::ControlId list) const;
    int Selection(ui::ControlId list) const;
    // The selected entry's text; "" when nothing is selected.
    std::string SelectedText(ui::ControlId list) const;
    bool IsEnabled(ui::ControlId control) const;
    std::string Box(ui::ControlId box) const;
    // Every bad-number report so far, in order.
    const std::vector<Report>& Reports() const { return m_reports; }

    // The user's actions.
    void Type(ui::ControlId box, const std::string& text);
    // Selects the entry that shows `text` (UTF-8); false when the list has none or is disabled.
    bool Pick(ui::ControlId list, const std::string& text);

    // ui::IDialogView
    int AddListEntry(ui::ControlId list, const char* text, int32_t code) override;
    int32_t ListEntryCode(ui::ControlId list, int position) override;
    int ListCount(ui::ControlId list) override;
    int ListSelection(ui::ControlId list) override;
    void SelectListEntry(ui::ControlId list, int position) override;
    void EnableControl(ui::ControlId control, bool enabled) override;
    std::string BoxText(ui::ControlId box) override;
    void ShowNumber(ui::ControlId box, int64_t value) override;
    void ReportBadNumber(ui::ControlId box, const char* message) override;

    // Whether the template is one this back end knows.
    bool Opened() const { return !m_controls.empty(); }

  private:
    enum class Kind : uint8_t { kList, kBox };
    struct Entry {
        std::string text;  // as handed over, code page 936
        int32_t code;
    };
    struct Control {
        Kind kind = Kind::kBox;
        bool enabled = true;
        std::vector<Entry> entries;
        int selection = -1;
        std::string text;
    };

    const Control& Find(ui::ControlId id, Kind kind) const;
    Control& Find(ui::ControlId id, Kind kind);

    std::map<ui::ControlId, Control> m_controls;
    std::vector<Report> m_reports;
    mutable Control m_stray;
};

class ScriptedToolkit final : public ui::IToolkit {
  public:
    // Script steps, run in order once the dialog shows. The script is used up by one dialog.
    ScriptedToolkit& Type(ui::ControlId box, std::string text);
    ScriptedToolkit& Pick(ui::ControlId list, std::string text);
    // OK: when the form refuses, the dialog stays open and the script goes on.
    ScriptedToolkit& PressOk();
    ScriptedToolkit& PressCancel();
    // Runs `check` on the controls as they are at this point of the script.
    ScriptedToolkit& Inspect(std::function<void(const ScriptedView&)> check);
    // The next dialog cannot be created: RunModal returns kNotOpened without touching the form.
    ScriptedToolkit& FailToOpen();

    ui::DialogResult RunModal(int templateId, ui::IDialogForm& form) override;

    // The controls of the last dialog as they were when it closed.
    const ScriptedView& View() const { return m_view; }
    int Runs() const { return m_runs; }

  private:
    enum class Action : uint8_t { kType, kPick, kOk, kCancel, kInspect };
    struct Step {
        Action action;
        ui::ControlId control = 0;
        std::string text;
        std::function<void(const ScriptedView&)> check;
    };

    std::vector<Step> m_script;
    bool m_failToOpen = false;
    ScriptedView m_view{0};
    int m_runs = 0;
};

}  // namespace testing_support
