// The server settings and the configured apps built from ini sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/config.h"

namespace {

mv::IniSection section(const std::string& name, mv::KeyMap values = {}) { return mv::IniSection{name, values}; }

TEST(ServerSettings, DefaultsOfTheGlobal) {
    const mv::ServerConfig& c = mv::server_config;
    EXPECT_EQ(c.port, 3300);
    EXPECT_EQ(c.name, "Morvalix!");
    EXPECT_EQ(c.key, "");
    EXPECT_EQ(c.max_fps, 60);
    EXPECT_EQ(c.quality, 1);
    EXPECT_EQ(c.budget, 0);
    EXPECT_EQ(c.max_clients, 16);
    EXPECT_TRUE(c.apps.empty());
    EXPECT_TRUE(c.sections.empty());
}

TEST(ServerSettings, ReadsEveryKey) {
    mv::ServerConfig c;
    mv::read_server_section({{"port", "4000"}, {"namn", "Hemma"}, {"nyckel", "hemlig"}, {"max_fps", "25 ; x"},
                             {"kvalitet", "2"}, {"budget", "30000"}, {"max_klienter", "-1"}, {"webblasare", "x"}},
                            c);
    EXPECT_EQ(c.port, 4000);
    EXPECT_EQ(c.name, "Hemma");
    EXPECT_EQ(c.key, "hemlig");
    EXPECT_EQ(c.max_fps, 25);
    EXPECT_EQ(c.quality, 2);
    EXPECT_EQ(c.budget, 30000);
    EXPECT_EQ(c.max_clients, -1);  // not clamped: every client is refused
}

TEST(ServerSettings, AbsentOrEmptyKeysGiveDefaults) {
    mv::ServerConfig c;
    c.port = 5000;  // as a first "-p" would have set it
    c.name = "Annan";
    c.key = "gammal";
    mv::read_server_section({{"max_fps", ""}, {"kvalitet", "snabb"}}, c);
    EXPECT_EQ(c.port, 3300);       // the file's default, until the command line wins again
    EXPECT_EQ(c.name, "Annan");    // "namn" defaults to the current value
    EXPECT_EQ(c.key, "");
    EXPECT_EQ(c.max_fps, 60);      // empty value: default
    EXPECT_EQ(c.quality, 0);       // no number: 0
    EXPECT_EQ(c.budget, 0);
    EXPECT_EQ(c.max_clients, 16);
}

TEST(Apps, OnlySectionsBeginningWithAppInFileOrder) {
    const std::vector<mv::IniSection> sections = {
        section(""),
        section("server", {{"namn", "Servern"}}),
        section("ap", {{"typ", "test"}}),
        section("app1", {{"namn", "Testbild"}, {"typ", "Test"}, {"bredd", "320"}}),
        section("app", {{"typ", "moonlight"}}),
        section("apps", {{"namn", ""}, {"typ", "SKARM"}}),
        section("xapp"),
        section("application"),
        section("app1", {{"namn", "Igen"}, {"typ", "fonster"}}),
    };
    const struct { int32_t id; std::string name, type; } want[] = {
        {1, "Testbild", "test"},
        {2, "app", "moonlight"},  // no "namn": the section name
        {3, "", "skarm"},         // an empty "namn" is a name
        {4, "application", "webb"},
        {5, "Igen", "fonster"},
    };
    std::vector<mv::AppCfg> apps = mv::build_apps(sections);
    ASSERT_EQ(apps.size(), std::size(want));
    for (size_t i = 0; i < apps.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(apps[i].id, want[i].id);
        EXPECT_EQ(apps[i].name, want[i].name);
        EXPECT_EQ(apps[i].type, want[i].type);
    }
    // The keys are the whole section, "namn" and "typ" included, values as written.
    EXPECT_EQ(apps[0].keys, (mv::KeyMap{{"namn", "Testbild"}, {"typ", "Test"}, {"bredd", "320"}}));
}

TEST(Apps, NoAppSections) {
    EXPECT_TRUE(mv::build_apps({section(""), section("ap"), section("server")}).empty());
    EXPECT_TRUE(mv::build_apps({}).empty());
}

}  // namespace
