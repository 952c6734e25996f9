// The ini reader and its getters: syntax edge cases as a table of files.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/config.h"

namespace fs = std::filesystem;

namespace {

// Writes bytes to a fresh temporary file, removed afterwards.
class TempFile {
public:
    explicit TempFile(const std::string& bytes) {
        std::random_device rd;
        path_ = (fs::temp_directory_path() / ("mv_ini_test_" + std::to_string(rd()) + ".ini")).string();
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::vector<mv::IniSection> load(const std::string& bytes) {
    TempFile file(bytes);
    std::vector<mv::IniSection> sections;
    EXPECT_TRUE(mv::load_ini(sections, file.path()));
    return sections;
}

std::vector<std::string> names_of(const std::vector<mv::IniSection>& sections) {
    std::vector<std::string> names;
    for (const auto& s : sections) names.push_back(s.name);
    return names;
}

const char* const ABSENT = nullptr;

struct IniCase {
    const char* what;
    std::string file;
    std::vector<std::string> sections;  // every section name in file order
    const char* section;                // where to look the key up (first of that name)
    std::string key;
    const char* value;                  // ABSENT when the key must not be there
};

TEST(Ini, SyntaxCases) {
    const IniCase cases[] = {
        {"byte order mark before the first header", "\xEF\xBB\xBF[server]\nport=1\n", {"", "server"}, "server", "port", "1"},
        {"blanks and capitals inside brackets", "[ Server ]\nk=v", {"", "server"}, "server", "k", "v"},
        {"text after the closing bracket", "[app1] mer text ]\nk=v", {"", "app1"}, "app1", "k", "v"},
        {"header without closing bracket", "[ Open \nk=v", {"", "open"}, "open", "k", "v"},
        {"key case and blanks around '='", "[server]\r\n  Port = 4000 \r\n", {"", "server"}, "server", "port", "4000"},
        {"one pair of quotes removed, inside kept", "[a]\nnamn = \"  Hej \"\n", {"", "a"}, "a", "namn", "  Hej "},
        {"two quotes give the empty value", "[a]\nnamn = \"\"\n", {"", "a"}, "a", "namn", ""},
        {"a single quote stays", "[a]\nnamn = \"\n", {"", "a"}, "a", "namn", "\""},
        {"inner quotes stay", "[a]\nnamn = \"a\"b\"\n", {"", "a"}, "a", "namn", "a\"b"},
        {"quote at one end only stays", "[a]\nnamn = \"ab\n", {"", "a"}, "a", "namn", "\"ab"},
        {"second '=' belongs to the value", "[a]\nurl = x?a=b=c\n", {"", "a"}, "a", "url", "x?a=b=c"},
        {"';' after a value is part of it", "[a]\nmax_fps = 25 ; kommentar\n", {"", "a"}, "a", "max_fps", "25 ; kommentar"},
        {"comment lines are skipped", "[a]\n# k=1\n  ; k=2\nj=3\n", {"", "a"}, "a", "k", ABSENT},
        {"later value of a key wins", "[a]\nk=1\nK = 2\n", {"", "a"}, "a", "k", "2"},
        {"empty value is kept", "[a]\nk =\n", {"", "a"}, "a", "k", ""},
        {"empty key is stored", "[a]\n= v\n", {"", "a"}, "a", "", "v"},
        {"line without '=' ignored", "[a]\nskrap\nk=v\n", {"", "a"}, "a", "skrap", ABSENT},
        {"keys before the first header", "k=v\n[a]\n", {"", "a"}, "", "k", "v"},
        {"last line without line end", "[a]\nk=v", {"", "a"}, "a", "k", "v"},
        {"values keep case and inner blanks", "[a]\nNamn =  Min   Bild \n", {"", "a"}, "a", "namn", "Min   Bild"},
        {"CR alone: one line, later settings lost", "[server]\rport=1\r[app1]\r", {"", "server"}, "server", "port", ABSENT},
        {"first line only a byte order mark", "\xEF\xBB\xBF\n[a]\nk=v\n", {"", "a"}, "a", "k", "v"},
        {"byte order mark on a later line stays", "[a]\n\xEF\xBB\xBFk=v\n", {"", "a"}, "a", "\xEF\xBB\xBFk", "v"},
        {"short first line starting with 0xEF kept", "\xEF=\n", {""}, "", "\xEF", ""},
        {"two sections of one name: the first counts", "[server]\nport=1\n[server]\nport=2\n", {"", "server", "server"}, "server", "port", "1"},
        {"sections are not merged", "[a]\nx=1\n[a]\ny=2\n", {"", "a", "a"}, "a", "y", ABSENT},
        {"empty file", "", {""}, "", "k", ABSENT},
    };
    for (const IniCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<mv::IniSection> sections = load(c.file);
        EXPECT_EQ(names_of(sections), c.sections);
        const mv::KeyMap* map = mv::find_section(sections, c.section);
        ASSERT_NE(map, nullptr);
        auto it = map->find(c.key);
        if (c.value == ABSENT) {
            EXPECT_EQ(it, map->end());
        } else {
            ASSERT_NE(it, map->end());
            EXPECT_EQ(it->second, c.value);
        }
    }
}

TEST(Ini, MissingFileLeavesSectionsUnchanged) {
    std::vector<mv::IniSection> sections = load("[server]\nport=1\n");
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_FALSE(mv::load_ini(sections, (fs::temp_directory_path() / "mv_saknas" / "mvhost.ini").string()));
    EXPECT_EQ(names_of(sections), (std::vector<std::string>{"", "server"}));
}

TEST(Ini, FolderCannotBeReadAsAFile) {
    std::vector<mv::IniSection> sections = load("[server]\n");
    EXPECT_FALSE(mv::load_ini(sections, fs::temp_directory_path().string()));
    EXPECT_EQ(names_of(sections), (std::vector<std::string>{"", "server"}));
}

TEST(Ini, OverlongLineIsCutAndTheNextLinesStillCount) {
    const std::string long_value(mv::MAX_INI_LINE * 3, 'x');
    const std::vector<mv::IniSection> sections = load("[app1]\nnamn=" + long_value + "\ntyp = test\n[server]\nport=9\n");
    ASSERT_EQ(names_of(sections), (std::vector<std::string>{"", "app1", "server"}));
    const std::string namn = mv::ini_get(sections[1].values, "namn", "");
    EXPECT_EQ(namn.size(), mv::MAX_INI_LINE - 5);  // the line held "namn=" too
    EXPECT_EQ(mv::ini_get(sections[1].values, "typ", ""), "test");
    EXPECT_EQ(mv::ini_get(sections[2].values, "port", ""), "9");
}

TEST(Ini, OnlyTheFirstMegabyteIsRead) {
    std::string file = "[server]\n";
    while (file.size() < mv::MAX_INI_BYTES) file += "; fyllnad\n";
    file += "[efter]\n";
    EXPECT_EQ(names_of(load(file)), (std::vector<std::string>{"", "server"}));
}

TEST(Ini, LoadReplacesEarlierSections) {
    std::vector<mv::IniSection> sections = load("[a]\n[b]\n");
    TempFile second("[c]\n");
    EXPECT_TRUE(mv::load_ini(sections, second.path()));
    EXPECT_EQ(names_of(sections), (std::vector<std::string>{"", "c"}));
}

TEST(Ini, FindSectionIsExactAndMissingGivesNone) {
    std::vector<mv::IniSection> sections = load("[server]\n");
    EXPECT_NE(mv::find_section(sections, "server"), nullptr);
    EXPECT_EQ(mv::find_section(sections, "Server"), nullptr);
    EXPECT_EQ(mv::find_section(sections, "app1"), nullptr);
}

TEST(Ini, GetText) {
    const mv::KeyMap map{{"namn", "Bild"}, {"tom", ""}};
    EXPECT_EQ(mv::ini_get(map, "namn", "x"), "Bild");
    EXPECT_EQ(mv::ini_get(map, "tom", "x"), "");
    EXPECT_EQ(mv::ini_get(map, "saknas", "standard"), "standard");
}

TEST(Ini, GetInt) {
    const struct { const char* value; int32_t want; } cases[] = {
        {nullptr, 60},      // absent: default
        {"", 60},           // empty: default
        {"25", 25},
        {"25 ; kommentar", 25},
        {"snabb", 0},       // no number: 0, not the default
        {"  -7x", -7},
        {"+3", 3},
        {"- 3", 0},
        {"0x10", 0},
        {"\t12", 12},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"-2147483648", INT32_MIN},
    };
    for (const auto& c : cases) {
        mv::KeyMap map;
        if (c.value) map["max_fps"] = c.value;
        EXPECT_EQ(mv::ini_get_int(map, "max_fps", 60), c.want) << (c.value ? c.value : "(absent)");
    }
}

}  // namespace
