// The client's settings model: defaults, what the file's keys give, what is
// written back and in which order, and the settings dialog's read-back rules.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/settings.h"
#include "tests/fakes/client_fakes.h"

namespace {

// One ini section in memory; integers are read the way the profile
// functions read them (a leading decimal number, else 0).
struct MemoryIni {
    std::map<std::string, std::string> keys;
    std::vector<std::pair<std::string, std::string>> writes;

    SettingsStore store() {
        SettingsStore s;
        s.read_int = [](void* c, const char* key, int32_t def) -> int32_t {
            auto& k = static_cast<MemoryIni*>(c)->keys;
            auto it = k.find(key);
            return it == k.end() ? def : (int32_t)atoi(it->second.c_str());
        };
        s.read_text = [](void* c, const char* key, char* dst, int32_t cap) {
            auto& k = static_cast<MemoryIni*>(c)->keys;
            auto it = k.find(key);
            std::string v = it == k.end() ? "" : it->second.substr(0, (size_t)cap - 1);
            memcpy(dst, v.c_str(), v.size() + 1);
        };
        s.write_int = [](void* c, const char* key, int32_t value) {
            auto* ini = static_cast<MemoryIni*>(c);
            ini->keys[key] = std::to_string(value);
            ini->writes.emplace_back(key, std::to_string(value));
        };
        s.write_text = [](void* c, const char* key, const char* value) {
            auto* ini = static_cast<MemoryIni*>(c);
            ini->keys[key] = value;
            ini->writes.emplace_back(key, value);
        };
        s.ctx = this;
        return s;
    }
};

ClientSettings read(const std::map<std::string, std::string>& keys) {
    MemoryIni ini;
    ini.keys = keys;
    SettingsStore st = ini.store();
    ClientSettings s;
    memset(&s, 0x5A, sizeof s);
    settings_read(&s, &st);
    return s;
}

// Runs first: nothing has touched client_settings yet.
TEST(Settings, TheRecordStartsWithTheDefaults) {
    ClientSettings d;
    settings_defaults(&d);
    EXPECT_EQ(memcmp(&d, &client_settings, sizeof d), 0);
    EXPECT_STREQ(d.host, "");
    EXPECT_EQ(d.port, 3300);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
    EXPECT_EQ(d.fps, 30);
    EXPECT_EQ(d.fullscreen, 1);
    EXPECT_EQ(d.sound, 1);
    EXPECT_EQ(d.sound_rate, 22050);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.mouse_sensitivity, 100);
    EXPECT_EQ(d.joystick, 1);
    EXPECT_STREQ(d.name, "");
    EXPECT_STREQ(d.key, "");
}

TEST(Settings, AnEmptyFileGivesTheDefaults) {
    ClientSettings s = read({});
    ClientSettings d;
    settings_defaults(&d);
    EXPECT_EQ(memcmp(&s, &d, sizeof s), 0);
}

TEST(Settings, ReadAppliesRangesAndChannelRule) {
    struct Case {
        const char* key;
        const char* value;
        int32_t ClientSettings::*field;
        int32_t want;
    } cases[] = {
        {"bredd", "1280", &ClientSettings::width, 640},
        {"bredd", "159", &ClientSettings::width, 640},
        {"bredd", "1024", &ClientSettings::width, 1024},
        {"bredd", "160", &ClientSettings::width, 160},
        {"hojd", "769", &ClientSettings::height, 480},
        {"hojd", "119", &ClientSettings::height, 480},
        {"hojd", "768", &ClientSettings::height, 768},
        {"fps", "0", &ClientSettings::fps, 30},
        {"fps", "61", &ClientSettings::fps, 30},
        {"fps", "5", &ClientSettings::fps, 5},
        {"port", "0", &ClientSettings::port, 0},  // the file's port is taken as read
        {"port", "8080", &ClientSettings::port, 8080},
        {"stereo", "0", &ClientSettings::channels, 1},
        {"stereo", "1", &ClientSettings::channels, 2},
        {"stereo", "7", &ClientSettings::channels, 2},
        {"ljud", "0", &ClientSettings::sound, 0},
        {"ljudfrekvens", "44100", &ClientSettings::sound_rate, 44100},
        {"muskanslighet", "250", &ClientSettings::mouse_sensitivity, 250},
        {"joystick", "0", &ClientSettings::joystick, 0},
        {"fullskarm", "0", &ClientSettings::fullscreen, 0},
    };
    for (const Case& c : cases) {
        ClientSettings s = read({{c.key, c.value}});
        EXPECT_EQ(s.*c.field, c.want) << c.key << "=" << c.value;
    }
}

TEST(Settings, ReadCutsTexts) {
    ClientSettings s = read({{"host", std::string(200, 'h')}, {"namn", std::string(40, 'n')},
                             {"nyckel", std::string(40, 'k')}});
    EXPECT_EQ(std::string(s.host), std::string(127, 'h'));
    EXPECT_EQ(std::string(s.name), std::string(32, 'n'));
    EXPECT_EQ(std::string(s.key), std::string(32, 'k'));
}

TEST(Settings, WriteRewritesEveryKeyInFileOrder) {
    ClientSettings s;
    settings_defaults(&s);
    strcpy(s.host, "192.168.1.5");
    s.channels = 1;
    strcpy(s.name, "P166");
    strcpy(s.key, "hemlig");
    MemoryIni ini;
    SettingsStore st = ini.store();
    settings_write(&s, &st);
    std::vector<std::pair<std::string, std::string>> want = {
        {"host", "192.168.1.5"}, {"port", "3300"}, {"bredd", "640"},       {"hojd", "480"},
        {"fps", "30"},           {"fullskarm", "1"}, {"ljud", "1"},        {"ljudfrekvens", "22050"},
        {"stereo", "0"},         {"muskanslighet", "100"}, {"joystick", "1"}, {"namn", "P166"},
        {"nyckel", "hemlig"},
    };
    EXPECT_EQ(ini.writes, want);
    // Reading what was written gives the same record.
    SettingsStore again = ini.store();
    ClientSettings back;
    settings_read(&back, &again);
    EXPECT_EQ(memcmp(&back, &s, sizeof s), 0);
}

TEST(SettingsDialog, PortAndFpsReadBack) {
    struct Case {
        const char* text;
        int32_t port, fps;
    } cases[] = {
        {"3300", 3300, 30},   {"8080", 8080, 30}, {"  25 bilder", 25, 25}, {"+42", 42, 42},
        {"-5", 3300, 30},     {"0", 3300, 30},    {"", 3300, 30},          {"abc", 3300, 30},
        {"65535", 65535, 30}, {"65536", 3300, 30}, {"99999999999", 3300, 30}, {"5", 5, 5},
        {"4", 4, 30},         {"60", 60, 60},     {"61", 61, 30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dialog_port_value(c.text), c.port) << c.text;
        EXPECT_EQ(dialog_fps_value(c.text), c.fps) << c.text;
    }
    int found;
    EXPECT_EQ(parse_leading_int("-2147483648", &found), -2147483647);
    EXPECT_EQ(found, 1);
    parse_leading_int(" -x", &found);
    EXPECT_EQ(found, 0);
}

TEST(SettingsDialog, ComboShowsTheEntryOfTheWidth) {
    EXPECT_EQ(dialog_size_choice(640), 0);
    EXPECT_EQ(dialog_size_choice(320), 1);
    EXPECT_EQ(dialog_size_choice(800), 2);
    EXPECT_EQ(dialog_size_choice(1024), 0);
    for (int i = 0; i < SIZE_CHOICES; i++) EXPECT_EQ(dialog_size_choice(size_widths[i]), i);
    EXPECT_STREQ(size_labels[1], "320 x 240 (sn\xE5l)");
}

TEST(SettingsDialog, SizeChangesOnlyWhenTheUserPickedAnEntry) {
    struct Case {
        int32_t width, height;
        int selection, picked;
        int32_t want_w, want_h;
    } cases[] = {
        {1024, 768, 0, 0, 1024, 768},  // only the file can hold it: kept
        {800, 480, 2, 0, 800, 480},
        {1024, 768, 0, 1, 640, 480},   // picked: the entry's size
        {640, 480, 2, 1, 800, 600},
        {640, 480, 1, 1, 320, 240},
        {640, 480, -1, 1, 640, 480},   // nothing selected counts as entry 0
        {320, 240, 1, 0, 320, 240},
    };
    for (const Case& c : cases) {
        ClientSettings s;
        settings_defaults(&s);
        s.width = c.width;
        s.height = c.height;
        DialogFields f = {"h", "3300", "n", "k", "30", c.selection, c.picked, 1, 1};
        dialog_read_back(&s, &f);
        EXPECT_EQ(s.width, c.want_w) << c.width << "x" << c.height << " picked " << c.picked;
        EXPECT_EQ(s.height, c.want_h) << c.width << "x" << c.height << " picked " << c.picked;
    }
}

TEST(SettingsDialog, ReadBackTakesTextsAndChecks) {
    ClientSettings s;
    settings_defaults(&s);
    s.port = 0;
    s.sound_rate = 11025;
    std::string host(150, 'h'), name(40, 'n');
    DialogFields f = {host.c_str(), "x", name.c_str(), "", "90", 0, 0, 0, 0};
    dialog_read_back(&s, &f);
    EXPECT_EQ(std::string(s.host), std::string(127, 'h'));
    EXPECT_EQ(std::string(s.name), std::string(32, 'n'));
    EXPECT_STREQ(s.key, "");
    EXPECT_EQ(s.port, 3300);
    EXPECT_EQ(s.fps, 30);
    EXPECT_EQ(s.fullscreen, 0);
    EXPECT_EQ(s.sound, 0);
    EXPECT_EQ(s.sound_rate, 11025);  // only the file holds it
}

TEST(Settings, SnapshotAndCommitTakeTheSettingsLock) {
    fake_reset();
    ClientSettings s;
    settings_defaults(&s);
    strcpy(s.host, "ny.host");
    settings_commit(&s);
    ClientSettings copy;
    settings_snapshot(&copy);
    EXPECT_STREQ(copy.host, "ny.host");
    EXPECT_EQ(fake.settings_lock_entries, 2);
    EXPECT_EQ(fake.settings_lock_depth, 0);
    fake_reset();
}

}  // namespace
