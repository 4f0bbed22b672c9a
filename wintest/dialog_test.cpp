// Both dialogs on a real window station: what they show from the stored strings, what a pick
// changes, what OK and Cancel hand back, and how a box without a valid number is answered.
// Every text is compared as the UTF-16 the controls hold, so the cases prove that the Chinese
// reaches the screen intact whatever the system code page is.
#include <string>
#include <vector>

#include "wintest/dialog_driver.h"
#include "wintest/harness.h"

namespace wintest {
namespace {

using Texts = std::vector<std::wstring>;

// Settings dialog controls.
constexpr int kStation = 13000, kPort = 1022, kBaud = 1024, kParity = 1026, kDataBits = 1027,
              kStopBits = 1028;
// Address dialog controls.
constexpr int kIoType = 13002, kWord = 13003, kBit = 13004, kDataType = 13006;

Texts WideAll(std::initializer_list<const char*> texts) {
    Texts wide;
    for (const char* text : texts) wide.push_back(Wide(text));
    return wide;
}

// Opens the settings dialog over `stored`, lets `act` work on it, and returns the string the
// operation handed back.
template <typename Act>
std::string EditSettings(const char* stored, Act act) {
    // Declared before the run so that it is destroyed after it: the run's destructor waits for the
    // thread that still uses the driver.
    CDriver driver;
    driver.SetSettings(stored);
    CDialogRun run(driver, kEditSettings);
    // The step has to do something that closes the dialog; Result waits up to five seconds for
    // that and aborts the case otherwise. Its string is copied before the run goes away.
    act(run);
    return run.Result();
}

// The address counterpart of EditSettings: `kind` picks both the setter for the stored string and
// the edit operation, so that the two match. Here too the driver must outlive the run.
template <typename Act>
std::string EditAddress(uint16_t kind, const char* stored, Act act) {
    CDriver driver;
    if (kind == kAnalog) {
        driver.SetAnalogAddress(stored);
    } else {
        driver.SetDigitalAddress(stored);
    }
    CDialogRun run(driver, kind == kAnalog ? kEditAnalogAddress : kEditDigitalAddress);
    act(run);
    return run.Result();
}

// The press is only posted, so the wait is needed before the outcome counts; a refused OK shows up
// here as a dialog that stays open.
void PressOk(CDialogRun& run) {
    run.Press(IDOK);
    CHECK(run.WaitForEnd());
}

// OK with a box that holds no valid number: a message box owned by the dialog tells why, the
// dialog stays open and the box has the focus again.
void ExpectRefusedOk(CDialogRun& run, int box, const char* message) {
    // MessageBoxW holds up the dialog's code until it is answered, so the focus can be checked
    // only after that.
    run.Press(IDOK);
    const HWND messageBox = run.WaitForMessageBox();
    REQUIRE(messageBox != nullptr);
    CHECK_EQ(run.MessageText(messageBox), Wide(message));
    run.AnswerMessageBox(messageBox);
    CHECK(!run.WaitForEnd(0));
    CHECK_EQ(run.FocusedControl(), box);
}

}  // namespace

// The stored fields are port, baud rate, parity, data bits, stop bits and station. This string has
// a double space, a tab and a seventh field; OK writes six fields with single spaces and drops the
// 7.
WT_CASE(settings_dialog, shows_settings_and_rewrites_them_canonically) {
    const std::string result = EditSettings("2  19200\t1 8 0 1 7", [](CDialogRun& run) {
        CHECK_EQ(run.Caption(), Wide("MEWTOCOL协议设置..."));
        CHECK_EQ(run.Text(kStation), std::wstring(L"1"));
        CHECK_EQ(run.Text(kPort), std::wstring(L"2"));
        CHECK_EQ(run.Entries(kBaud),
                 WideAll({"300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                          "56000", "57600", "115200", "128000", "256000"}));
        CHECK_EQ(run.Entries(kParity),
                 WideAll({"无校验", "奇校验", "偶校验", "MARK校验", "SPACE校验"}));
        CHECK_EQ(run.Entries(kDataBits), WideAll({"8", "7", "6", "5"}));
        // Stop bits are stored as a code that counts the entries from 0: 0 is "1", 1 is "1.5" and
        // 2 is "2". Parity works the same way, so the 1 in the string selects the second entry.
        CHECK_EQ(run.Entries(kStopBits), WideAll({"1", "1.5", "2"}));
        CHECK_EQ(run.SelectedText(kBaud), std::wstring(L"19200"));
        CHECK_EQ(run.SelectedText(kParity), Wide("奇校验"));
        CHECK_EQ(run.SelectedText(kDataBits), std::wstring(L"8"));
        CHECK_EQ(run.SelectedText(kStopBits), std::wstring(L"1"));
        PressOk(run);
    });
    CHECK_EQ(result, std::string("2 19200 1 8 0 1"));
}

// Cancel hands the string back as it was, port 0 included. With OK the port becomes 1, as the box
// showed, while the station stays 5: it is not reset along with the port.
WT_CASE(settings_dialog, invalid_string_cancel_keeps_it_ok_takes_defaults) {
    CHECK_EQ(EditSettings("0 9600 0 8 0 5", [](CDialogRun& run) { run.Press(IDCANCEL); }),
             std::string("0 9600 0 8 0 5"));
    CHECK_EQ(EditSettings("0 9600 0 8 0 5",
                          [](CDialogRun& run) {
                              CHECK_EQ(run.Text(kPort), std::wstring(L"1"));
                              PressOk(run);
                          }),
             std::string("1 9600 0 8 0 5"));
    // Closing the window counts as Cancel.
    CHECK_EQ(EditSettings("0 9600 0 8 0 5",
                          [](CDialogRun& run) { PostMessageW(run.Dialog(), WM_CLOSE, 0, 0); }),
             std::string("0 9600 0 8 0 5"));
}

// Baud rate 12345, parity 7 and data bits 0 have no entry, so their lists open with nothing
// selected. OK without a pick must write the stored values back, not a default or a -1.
WT_CASE(settings_dialog, values_outside_the_tables_select_nothing) {
    CHECK_EQ(EditSettings("1 12345 7 0 0 1",
                          [](CDialogRun& run) {
                              CHECK_EQ(run.Selection(kBaud), -1);
                              CHECK_EQ(run.Selection(kParity), -1);
                              CHECK_EQ(run.Selection(kDataBits), -1);
                              CHECK_EQ(run.SelectedText(kStopBits), std::wstring(L"1"));
                              PressOk(run);
                          }),
             std::string("1 12345 7 0 0 1"));
    CHECK_EQ(EditSettings("1 12345 7 0 0 1",
                          [](CDialogRun& run) {
                              // A pick replaces the value that had no entry. Even parity is stored
                              // as 2 and the stop bits entry "2" as code 2; port and station, not
                              // touched, stay 1.
                              run.Pick(kParity, Wide("偶校验"));
                              run.Pick(kBaud, L"115200");
                              run.Pick(kDataBits, L"7");
                              run.Pick(kStopBits, L"2");
                              PressOk(run);
                          }),
             std::string("1 115200 2 7 2 1"));
}

// An empty stored string opens the dialog with port 1, 9600 baud, no parity, 8 data bits, stop
// code 0 and station 0, so in the results only the typed fields differ from that.
WT_CASE(settings_dialog, typed_numbers_and_bad_numbers) {
    // Port 0 is taken as typed; the dialog does not apply the settings test.
    CHECK_EQ(EditSettings("",
                          [](CDialogRun& run) {
                              run.Type(kPort, L"0");
                              run.Type(kStation, L"255");
                              PressOk(run);
                          }),
             std::string("0 9600 0 8 0 255"));
    CHECK_EQ(EditSettings("",
                          [](CDialogRun& run) {
                              run.Type(kStation, L"256");
                              ExpectRefusedOk(run, kStation, "站号必须是 0 到 255 之间的整数。");
                              run.Type(kStation, L"12");
                              // The station is valid again by now, so this refusal is about the
                              // port alone. The text is no number at all, while the -1 further
                              // down is a number just below the range.
                              run.Type(kPort, L"COM3");
                              ExpectRefusedOk(run, kPort, "串口号必须是一个不小于 0 的整数。");
                              run.Type(kPort, L"3");
                              PressOk(run);
                          }),
             std::string("3 9600 0 8 0 12"));
    // A refused OK changes nothing: Cancel afterwards returns the stored string.
    CHECK_EQ(EditSettings("2 19200 1 8 0 1",
                          [](CDialogRun& run) {
                              run.Type(kPort, L"-1");
                              ExpectRefusedOk(run, kPort, "串口号必须是一个不小于 0 的整数。");
                              run.Press(IDCANCEL);
                          }),
             std::string("2 19200 1 8 0 1"));
}

// The first run presses OK without a change and expects the same string; the second changes area,
// word and data type and expects the three in the result.
WT_CASE(address_dialog, analog_address_shown_and_kept) {
    const std::string result = EditAddress(kAnalog, "D:100:U16", [](CDialogRun& run) {
        CHECK_EQ(run.Caption(), Wide("MEWTOCOL地址设置..."));
        CHECK_EQ(run.Entries(kIoType),
                 WideAll({"WX:输入继电器", "WY:输出继电器", "WR:内部继电器", "WL:链接继电器",
                          "D:数据寄存器", "LD:链接数据寄存器", "F:文件寄存器", "SV:预置值寄存器",
                          "EV:经过值寄存器"}));
        CHECK_EQ(run.Entries(kDataType),
                 WideAll({"I16:16位有符号整数", "U16:16位无符号整数", "I32:32位有符号整数",
                          "U32:32位无符号整数", "FLOAT:32位浮点整数"}));
        CHECK_EQ(run.SelectedText(kIoType), Wide("D:数据寄存器"));
        CHECK_EQ(run.Text(kWord), std::wstring(L"100"));
        CHECK_EQ(run.SelectedText(kDataType), Wide("U16:16位无符号整数"));
        // An analog address names a whole word, so the bit list has no entries and is disabled.
        CHECK(run.Entries(kBit).empty());
        CHECK(!run.Enabled(kBit));
        PressOk(run);
    });
    CHECK_EQ(result, std::string("D:100:U16"));

    CHECK_EQ(EditAddress(kAnalog, "X:3:I32",
                         [](CDialogRun& run) {
                             CHECK_EQ(run.SelectedText(kIoType), Wide("WX:输入继电器"));
                             run.Pick(kIoType, Wide("LD:链接数据寄存器"));
                             run.Pick(kDataType, Wide("FLOAT:32位浮点整数"));
                             run.Type(kWord, L"12");
                             PressOk(run);
                         }),
             std::string("LD:12:FLOAT"));
}

// T and C addresses are written without a bit, as in T:5:BIT, and disable the bit list. R takes a
// hexadecimal digit after the point, as in R:10.F:BIT, and enables it.
WT_CASE(address_dialog, bit_list_follows_the_area) {
    CHECK_EQ(EditAddress(kDigital, "R:10.F:BIT",
                         [](CDialogRun& run) {
                             CHECK_EQ(run.Entries(kIoType),
                                      WideAll({"X:输入继电器", "Y:输出继电器", "R:内部继电器",
                                               "L:链接继电器", "T:定时器接点", "C:计数器接点"}));
                             CHECK_EQ(run.Entries(kDataType), WideAll({"BIT:位数据"}));
                             // One hexadecimal digit per bit of a 16-bit word, so the F of R:10.F
                             // is the last entry, at position 15.
                             CHECK_EQ(run.Entries(kBit),
                                      WideAll({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
                                               "A", "B", "C", "D", "E", "F"}));
                             CHECK_EQ(run.SelectedText(kIoType), Wide("R:内部继电器"));
                             CHECK_EQ(run.Text(kWord), std::wstring(L"10"));
                             CHECK_EQ(run.SelectedText(kBit), std::wstring(L"F"));
                             CHECK_EQ(run.SelectedText(kDataType), Wide("BIT:位数据"));
                             CHECK(run.Enabled(kBit));
                             PressOk(run);
                         }),
             std::string("R:10.F:BIT"));

    CHECK_EQ(EditAddress(kDigital, "T:5:BIT",
                         [](CDialogRun& run) {
                             CHECK_EQ(run.SelectedText(kIoType), Wide("T:定时器接点"));
                             CHECK_EQ(run.SelectedText(kBit), std::wstring(L"0"));
                             CHECK(!run.Enabled(kBit));
                             run.Pick(kIoType, Wide("R:内部继电器"));
                             CHECK(run.Enabled(kBit));
                             run.Pick(kBit, L"7");
                             // Passing through C disables the list but must not lose bit 7: after
                             // the switch to Y the result is Y:5.7:BIT, with word 5 still from the
                             // stored T:5:BIT.
                             run.Pick(kIoType, Wide("C:计数器接点"));
                             CHECK(!run.Enabled(kBit));
                             run.Pick(kIoType, Wide("Y:输出继电器"));
                             PressOk(run);
                         }),
             std::string("Y:5.7:BIT"));

    // Nothing to parse: no I/O type or data type, bit 0, the bit list usable; OK with no I/O
    // type chosen gives the empty string.
    CHECK_EQ(EditAddress(kDigital, "",
                         [](CDialogRun& run) {
                             CHECK_EQ(run.Selection(kIoType), -1);
                             CHECK_EQ(run.Selection(kDataType), -1);
                             CHECK_EQ(run.SelectedText(kBit), std::wstring(L"0"));
                             CHECK(run.Enabled(kBit));
                             CHECK_EQ(run.Text(kWord), std::wstring(L"0"));
                             PressOk(run);
                         }),
             std::string(""));
}

// The box shows the word as a signed 16-bit number while the string holds it unsigned: 40000 -
// 65536 = -25536 on the way in, and -25536 + 65536 = 40000 on the way out.
WT_CASE(address_dialog, word_box_is_signed_16_bit) {
    CHECK_EQ(EditAddress(kAnalog, "D:40000:U16",
                         [](CDialogRun& run) {
                             CHECK_EQ(run.Text(kWord), std::wstring(L"-25536"));
                             PressOk(run);
                         }),
             std::string("D:40000:U16"));
    struct Row {
        const wchar_t* typed;
        const char* result;
    };
    // Negative input wraps by 65536, so -1 gives 65535 and -32768 gives 32768. 32767 is the
    // largest number the box takes, and spaces around a number are accepted.
    for (const Row& row : {Row{L"-1", "D:65535:U16"}, Row{L"-32768", "D:32768:U16"},
                           Row{L"32767", "D:32767:U16"}, Row{L" 7 ", "D:7:U16"}}) {
        CHECK_EQ(EditAddress(kAnalog, "D:1:U16",
                             [&](CDialogRun& run) {
                                 run.Type(kWord, row.typed);
                                 PressOk(run);
                             }),
                 std::string(row.result));
    }
}

WT_CASE(address_dialog, bad_word_numbers) {
    const char* message = "地址必须是 -32768 到 32767 之间的整数。";
    CHECK_EQ(EditAddress(kAnalog, "D:100:U16",
                         [&](CDialogRun& run) {
                             // One above the upper end. In a stored string 32768 is a valid word,
                             // but the box takes it only as -32768.
                             run.Type(kWord, L"32768");
                             ExpectRefusedOk(run, kWord, message);
                             // The middle character is the letter O. The text is refused as a
                             // whole rather than read as the 1 before it.
                             run.Type(kWord, L"1O0");
                             ExpectRefusedOk(run, kWord, message);
                             // A pick reads the box too: it tells, the pick still counts and
                             // the box shows the last good word again.
                             run.Pick(kIoType, Wide("F:文件寄存器"), true);
                             const HWND box = run.WaitForMessageBox();
                             REQUIRE(box != nullptr);
                             CHECK_EQ(run.MessageText(box), Wide(message));
                             run.AnswerMessageBox(box);
                             CHECK_EQ(run.SelectedText(kIoType), Wide("F:文件寄存器"));
                             // Neither 32768 nor 1O0 was accepted, so the last good word is still
                             // the stored 100.
                             CHECK_EQ(run.Text(kWord), std::wstring(L"100"));
                             PressOk(run);
                         }),
             std::string("F:100:U16"));
    // Cancel returns the stored string untouched, even one that does not parse.
    CHECK_EQ(EditAddress(kDigital, "R:10:BIT",
                         [](CDialogRun& run) {
                             CHECK_EQ(run.SelectedText(kIoType), Wide("R:内部继电器"));
                             run.Press(IDCANCEL);
                         }),
             std::string("R:10:BIT"));
}

WT_CASE(address_dialog, analog_dialog_on_a_bit_address) {
    // The digital string read as an analog address: area R, word 10, a data type the analog
    // list does not offer. Untouched, the type stays what the string named.
    CDriver driver;
    // EditAddress pairs each setter with its own operation, so this mix is set up by hand. The
    // driver comes first again, so that it outlives the run.
    driver.SetDigitalAddress("R:10.3:BIT");
    CDialogRun run(driver, kEditAnalogAddress);
    // Area R is listed as WR in the analog dialog, but the result below still writes R.
    CHECK_EQ(run.SelectedText(kIoType), Wide("WR:内部继电器"));
    CHECK_EQ(run.Text(kWord), std::wstring(L"10"));
    CHECK_EQ(run.Selection(kDataType), -1);
    CHECK(!run.Enabled(kBit));
    PressOk(run);
    // The bit is gone: R:10.3:BIT comes back as R:10:BIT, while BIT survives because no data type
    // was picked.
    CHECK_EQ(run.Result(), std::string("R:10:BIT"));
}

}  // namespace wintest
