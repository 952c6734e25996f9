// A desktop source's app keys: defaults per kind, case rules, exact values
// and empty values, as a table of cases.
#include <gtest/gtest.h>

#include <climits>

#include "host/desktop/desktop_settings.h"

namespace {

using mv::DesktopSettings;
using mv::KeyMap;
using mv::SoundChoice;

// One row of the settings table: a label printed on failure, the source kind handed to
// parse_desktop_settings, its key map, and the pointer, window and sound results expected back.
struct Case {
    const char* what;
    const char* kind;
    KeyMap keys;
    bool absolute_mouse;
    bool window_mode;
    SoundChoice sound;
};

class DesktopSettingsTable : public ::testing::TestWithParam<Case> {};

TEST_P(DesktopSettingsTable, PointerWindowAndSound) {
    const Case& c = GetParam();
    // Each row is parsed on its own from the kind and keys alone, so no key from another row can
    // affect the result.
    const DesktopSettings s = mv::parse_desktop_settings(c.kind, c.keys);
    EXPECT_EQ(s.absolute_mouse, c.absolute_mouse) << c.what;
    EXPECT_EQ(s.window_mode, c.window_mode) << c.what;
    EXPECT_EQ(s.sound, c.sound) << c.what;
}

// The rows expect the following. Without "mus", only "program" gets a relative pointer. "mus" is
// relative only for the word "relativ" in any case, while an empty value or a longer word such as
// "relativt" is absolute. "fangst" turns on window mode only for "fonster" in any case. "ljud"
// gives Off for "av" and Process for "process", and any other value, empty included, gives System.
INSTANTIATE_TEST_SUITE_P(
    Keys, DesktopSettingsTable,
    ::testing::Values(
        Case{"program without mus is relative", "program", {}, false, false, SoundChoice::System},
        Case{"skarm without mus is absolute", "skarm", {}, true, false, SoundChoice::System},
        Case{"fonster without mus is absolute, always window mode", "fonster", {}, true, true, SoundChoice::System},
        Case{"relativ in capitals", "skarm", {{"mus", "RELATIV"}}, false, false, SoundChoice::System},
        Case{"empty mus is absolute even for program", "program", {{"mus", ""}}, true, false, SoundChoice::System},
        Case{"other mus word is absolute", "program", {{"mus", "relativt"}}, true, false, SoundChoice::System},
        Case{"fangst fonster in capitals", "program", {{"fangst", "Fonster"}}, false, true, SoundChoice::System},
        Case{"fangst other word", "program", {{"fangst", "skarm"}}, false, false, SoundChoice::System},
        Case{"ljud av in capitals", "skarm", {{"ljud", "AV"}}, true, false, SoundChoice::Off},
        Case{"ljud process", "program", {{"ljud", "Process"}}, false, false, SoundChoice::Process},
        Case{"ljud empty is the system", "skarm", {{"ljud", ""}}, true, false, SoundChoice::System},
        Case{"ljud unknown word is the system", "skarm", {{"ljud", "hogtalare"}}, true, false, SoundChoice::System}));

// One key and value put alone into a "program" source, and whether the flag that key controls is
// expected to come back on.
struct FlagCase {
    const char* key;
    const char* value;
    bool expected;
};

class DesktopFlagTable : public ::testing::TestWithParam<FlagCase> {};

// Maps a key name to the field it controls; every key other than "avsluta" and "joystick" reads
// scan_only, which is where the "tangenter" rows land.
bool flag_of(const DesktopSettings& s, const std::string& key) {
    if (key == "avsluta") return s.kill_on_close;
    if (key == "joystick") return s.joystick_keys;
    return s.scan_only;
}

TEST_P(DesktopFlagTable, OnlyTheExactWordTurnsItOn) {
    const FlagCase& c = GetParam();
    EXPECT_EQ(flag_of(mv::parse_desktop_settings("program", {{c.key, c.value}}), c.key), c.expected)
        << c.key << "=" << c.value;
}

// "avsluta" is on only for exactly "1": "10", "01", "ja" and empty stay off. "joystick" takes
// "tangenter" in any case, but not the prefix "tangent". "tangenter" takes "Skannkod" in mixed
// case and is off when empty.
INSTANTIATE_TEST_SUITE_P(
    Flags, DesktopFlagTable,
    ::testing::Values(FlagCase{"avsluta", "1", true}, FlagCase{"avsluta", "0", false},
                      FlagCase{"avsluta", "ja", false}, FlagCase{"avsluta", "10", false},
                      FlagCase{"avsluta", "01", false}, FlagCase{"avsluta", "", false},
                      FlagCase{"joystick", "tangenter", true}, FlagCase{"joystick", "TANGENTER", true},
                      FlagCase{"joystick", "tangent", false}, FlagCase{"tangenter", "Skannkod", true},
                      FlagCase{"tangenter", "", false}));

// Backslashes, embedded quotes, non-ASCII text and a lone 0xFF byte are all expected back byte for
// byte in exe, args, dir and title_filter.
TEST(DesktopSettings, ProgramWindowAndFolderAreTakenAsWritten) {
    const DesktopSettings s = mv::parse_desktop_settings(
        "program", {{"exe", "C:\\Spel\\Åka.exe"}, {"args", "-x \"a b\""}, {"mapp", "C:\\Spel"}, {"fonster", "Åka \xff"}});
    EXPECT_EQ(s.exe, "C:\\Spel\\Åka.exe");
    EXPECT_EQ(s.args, "-x \"a b\"");
    EXPECT_EQ(s.dir, "C:\\Spel");
    EXPECT_EQ(s.title_filter, "Åka \xff");  // invalid UTF-8 passes through; the conversion decides
}

TEST(DesktopSettings, MonitorIndexOnlyInMonitorMode) {
    struct M {
        const char* kind;
        KeyMap keys;
        int32_t monitor;
    };
    // "2" and "-1" read as numbers, and a value too large for int32 saturates to INT32_MAX. Empty
    // or non-numeric text gives 0. A "fonster" app, or a "program" with fangst=fonster, is
    // expected to ignore skarm=3 and keep 0, while a plain "program" takes 3.
    const M cases[] = {
        {"skarm", {{"skarm", "2"}}, 2},
        {"skarm", {{"skarm", "-1"}}, -1},
        {"skarm", {{"skarm", "99999999999"}}, INT32_MAX},
        {"skarm", {{"skarm", ""}}, 0},
        {"skarm", {{"skarm", "ett"}}, 0},
        {"fonster", {{"skarm", "3"}}, 0},
        {"program", {{"skarm", "3"}, {"fangst", "fonster"}}, 0},
        {"program", {{"skarm", "3"}}, 3},
    };
    for (const M& c : cases) {
        // Failures are labelled by kind only, so the five "skarm" rows print the same label.
        EXPECT_EQ(mv::parse_desktop_settings(c.kind, c.keys).monitor, c.monitor) << c.kind;
    }
}

TEST(DesktopSettings, FangstIsIgnoredForFonsterApps) {
    // A "fonster" app captures its window whatever "fangst" says.
    EXPECT_TRUE(mv::parse_desktop_settings("fonster", {{"fangst", "skarm"}}).window_mode);
}

}  // namespace
