/*
 * Plays a user against a dialog form with no window behind it. RunModal builds a fresh view from
 * the control table, lets the form fill it, then performs the queued steps, calling back into the
 * form after a successful pick and on OK. The form works on the controls through the IDialogView
 * methods, and the test reads the same controls through queries that turn list texts into UTF-8. A
 * misused control is recorded as a gtest failure and the call still returns a usable value, so the
 * script runs on. Steps must be queued before RunModal, which uses them all up.
 */
#include "tests/support/scripted_toolkit.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <utility>

namespace testing_support {
namespace {

// `isList` decides the Kind that Find later insists on, so a wrong flag here makes correct form
// calls fail.
struct TemplateControl {
    int templateId;
    ui::ControlId id;
    bool isList;
};

// The dialog templates' edit boxes and drop-down lists, as the resource script lays them out.
constexpr TemplateControl kTemplates[] = {
    {13007, 13000, false}, {13007, 1022, false}, {13007, 1024, true},  {13007, 1026, true},
    {13007, 1027, true},   {13007, 1028, true},  {13001, 13002, true}, {13001, 13003, false},
    {13001, 13004, true},  {13001, 13006, true},
};

std::string NotCp936(std::string_view text) {
    std::string marked = "<not cp936:";
    // Read as unsigned so that bytes from 0x80 up are not sign-extended: 0xFF adds " FF", which
    // with its terminator just fills `hex`.
    for (unsigned char c : text) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", c);
        marked += hex;
    }
    return marked + ">";
}

}  // namespace

std::string Utf8FromCp936(std::string_view text) {
    iconv_t cd = ::iconv_open("UTF-8", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) return NotCp936(text);
    // A character takes at least one byte in code page 936 and at most four in UTF-8, so a single
    // iconv call cannot run out of room.
    std::string out(text.size() * 4, '\0');
    // iconv's signature wants a non-const pointer, though it does not write to the input.
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    const size_t converted = ::iconv(cd, &in, &inLeft, &dst, &dstLeft);
    ::iconv_close(cd);
    // A double-byte character cut off at the end counts as an error too, so half-converted text is
    // never returned.
    if (converted == static_cast<size_t>(-1) || inLeft != 0) return NotCp936(text);
    out.resize(out.size() - dstLeft);
    return out;
}

// A template without rows in the table leaves the map empty, which is what Opened() tests.
// Controls start enabled, with nothing selected and no text.
ScriptedView::ScriptedView(int templateId) {
    for (const TemplateControl& control : kTemplates) {
        if (control.templateId == templateId) {
            m_controls[control.id].kind = control.isList ? Kind::kList : Kind::kBox;
        }
    }
}

const ScriptedView::Control& ScriptedView::Find(ui::ControlId id, Kind kind) const {
    const auto found = m_controls.find(id);
    if (found != m_controls.end() && found->second.kind == kind) return found->second;
    ADD_FAILURE() << "control " << id << " is not " << (kind == Kind::kList ? "a list" : "a box")
                  << " of this dialog";
    // The test has failed already; the call goes to a control of its own and changes nothing.
    m_stray = Control{};
    // The stray starts afresh on each miss, so what was written through an earlier miss does not
    // show up here. It takes the kind asked for, and the next miss overwrites it.
    m_stray.kind = kind;
    return m_stray;
}

// Casting const away is allowed because this object is not const here and the stray is mutable.
ScriptedView::Control& ScriptedView::Find(ui::ControlId id, Kind kind) {
    return const_cast<Control&>(std::as_const(*this).Find(id, kind));
}

// Texts come in the order they were added, so index i here and in Codes is the same entry.
std::vector<std::string> ScriptedView::Texts(ui::ControlId list) const {
    std::vector<std::string> texts;
    for (const Entry& entry : Find(list, Kind::kList).entries) {
        texts.push_back(Utf8FromCp936(entry.text));
    }
    return texts;
}

std::vector<int32_t> ScriptedView::Codes(ui::ControlId list) const {
    std::vector<int32_t> codes;
    for (const Entry& entry : Find(list, Kind::kList).entries) codes.push_back(entry.code);
    return codes;
}

int ScriptedView::Selection(ui::ControlId list) const {
    return Find(list, Kind::kList).selection;
}

std::string ScriptedView::SelectedText(ui::ControlId list) const {
    const Control& control = Find(list, Kind::kList);
    if (control.selection < 0) return {};
    // No upper check is needed: Pick and SelectListEntry store only positions that exist, and
    // entries are never removed.
    return Utf8FromCp936(control.entries[static_cast<size_t>(control.selection)].text);
}

// Looks in the map directly because boxes and lists both have an enabled state, while Find would
// demand one kind.
bool ScriptedView::IsEnabled(ui::ControlId control) const {
    const auto found = m_controls.find(control);
    EXPECT_NE(found, m_controls.end()) << "control " << control << " is not in this dialog";
    return found != m_controls.end() && found->second.enabled;
}

std::string ScriptedView::Box(ui::ControlId box) const {
    return Find(box, Kind::kBox).text;
}

// Replaces the whole text and does not tell the form, which sees it when it next reads the box.
void ScriptedView::Type(ui::ControlId box, const std::string& text) {
    Control& control = Find(box, Kind::kBox);
    EXPECT_TRUE(control.enabled) << "typed into disabled box " << box;
    if (control.enabled) control.text = text;
}

// The first entry with this text wins. Only the selection changes here; telling the form is left
// to RunModal.
bool ScriptedView::Pick(ui::ControlId list, const std::string& text) {
    Control& control = Find(list, Kind::kList);
    if (!control.enabled) {
        ADD_FAILURE() << "picked \"" << text << "\" in disabled list " << list;
        return false;
    }
    for (size_t i = 0; i < control.entries.size(); ++i) {
        if (Utf8FromCp936(control.entries[i].text) == text) {
            control.selection = static_cast<int>(i);
            return true;
        }
    }
    ADD_FAILURE() << "list " << list << " has no entry \"" << text << "\"";
    return false;
}

int ScriptedView::AddListEntry(ui::ControlId list, const char* text, int32_t code) {
    Control& control = Find(list, Kind::kList);
    EXPECT_NE(text, nullptr) << "null text added to list " << list;
    control.entries.push_back(Entry{text != nullptr ? text : "", code});
    return static_cast<int>(control.entries.size()) - 1;
}

// Position -1 is out of range as well, so asking for the code of an empty selection fails the
// test.
int32_t ScriptedView::ListEntryCode(ui::ControlId list, int position) {
    const Control& control = Find(list, Kind::kList);
    if (position < 0 || static_cast<size_t>(position) >= control.entries.size()) {
        ADD_FAILURE() << "code of entry " << position << " asked of list " << list << " with "
                      << control.entries.size() << " entries";
        return -1;
    }
    return control.entries[static_cast<size_t>(position)].code;
}

int ScriptedView::ListCount(ui::ControlId list) {
    return static_cast<int>(Find(list, Kind::kList).entries.size());
}

int ScriptedView::ListSelection(ui::ControlId list) {
    return Find(list, Kind::kList).selection;
}

void ScriptedView::SelectListEntry(ui::ControlId list, int position) {
    Control& control = Find(list, Kind::kList);
    // The size is cast to int because -1 compared as an unsigned value would become the largest
    // one and look out of range.
    if (position < -1 || position >= static_cast<int>(control.entries.size())) {
        ADD_FAILURE() << "selected entry " << position << " of list " << list << " with "
                      << control.entries.size() << " entries";
        position = -1;
    }
    control.selection = position;
}

void ScriptedView::EnableControl(ui::ControlId control, bool enabled) {
    const auto found = m_controls.find(control);
    if (found == m_controls.end()) {
        ADD_FAILURE() << "enabled control " << control << ", which this dialog lacks";
        return;
    }
    found->second.enabled = enabled;
}

std::string ScriptedView::BoxText(ui::ControlId box) {
    return Find(box, Kind::kBox).text;
}

void ScriptedView::ShowNumber(ui::ControlId box, int64_t value) {
    Find(box, Kind::kBox).text = std::to_string(value);
}

void ScriptedView::ReportBadNumber(ui::ControlId box, const char* message) {
    // Called only for its check that the box belongs to this dialog.
    Find(box, Kind::kBox);
    EXPECT_NE(message, nullptr) << "bad-number report without a message";
    m_reports.push_back(Report{box, Utf8FromCp936(message != nullptr ? message : "")});
}

// Only queues the step; nothing touches a control until RunModal.
ScriptedToolkit& ScriptedToolkit::Type(ui::ControlId box, std::string text) {
    m_script.push_back(Step{Action::kType, box, std::move(text), {}});
    return *this;
}

ScriptedToolkit& ScriptedToolkit::Pick(ui::ControlId list, std::string text) {
    m_script.push_back(Step{Action::kPick, list, std::move(text), {}});
    return *this;
}

ScriptedToolkit& ScriptedToolkit::PressOk() {
    m_script.push_back(Step{Action::kOk, 0, {}, {}});
    return *this;
}

ScriptedToolkit& ScriptedToolkit::PressCancel() {
    m_script.push_back(Step{Action::kCancel, 0, {}, {}});
    return *this;
}

ScriptedToolkit& ScriptedToolkit::Inspect(std::function<void(const ScriptedView&)> check) {
    m_script.push_back(Step{Action::kInspect, 0, {}, std::move(check)});
    return *this;
}

ScriptedToolkit& ScriptedToolkit::FailToOpen() {
    m_failToOpen = true;
    return *this;
}

ui::DialogResult ScriptedToolkit::RunModal(int templateId, ui::IDialogForm& form) {
    ++m_runs;
    // Taken before any return, so a dialog that fails to open uses up its script too.
    const std::vector<Step> script = std::exchange(m_script, {});
    m_view = ScriptedView(templateId);
    // The flag is cleared as it is read, so only one dialog fails.
    if (std::exchange(m_failToOpen, false)) return ui::DialogResult::kNotOpened;
    if (!m_view.Opened()) {
        ADD_FAILURE() << "no dialog template " << templateId;
        return ui::DialogResult::kNotOpened;
    }
    form.OnInit(m_view);
    for (const Step& step : script) {
        switch (step.action) {
            case Action::kType:
                m_view.Type(step.control, step.text);
                break;
            case Action::kPick:
                // The selection is already in place when the form hears of it; a failed pick is
                // not passed on.
                if (m_view.Pick(step.control, step.text))
                    form.OnSelectionChange(m_view, step.control);
                break;
            case Action::kOk:
                if (form.OnOk(m_view)) return ui::DialogResult::kOk;
                break;
            case Action::kCancel:
                // Cancel closes without calling the form, and later steps are not run.
                return ui::DialogResult::kCancel;
            case Action::kInspect:
                step.check(m_view);
                break;
        }
    }
    ADD_FAILURE() << "the script ended with the dialog still open";
    return ui::DialogResult::kCancel;
}

}  // namespace testing_support
