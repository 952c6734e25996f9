// The source registry, the app kind of each type word, list_apps and the
// defaults of the Source base class.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/config.h"
#include "host/source.h"
#include "proto/protocol.h"

namespace {

// A source that only has what every source must define.
class BareSource : public mv::Source {
public:
    explicit BareSource(int tag) : tag(tag) {}
    bool open(mv::Session&, const mv::AppCfg&, std::string&) override { return true; }
    bool get_frame(mv::CapturedFrame&, uint64_t) override { return false; }
    int tag;
};

TEST(SourceRegistry, RegisteringAgainReplacesFactory) {
    mv::register_source("test", [](const mv::AppCfg&) { return new BareSource(1); });
    mv::register_source("test", [](const mv::AppCfg&) { return new BareSource(2); });
    auto& reg = mv::source_registry();
    ASSERT_EQ(reg.count("test"), 1u);
    std::unique_ptr<mv::Source> made(reg.at("test")(mv::AppCfg()));
    EXPECT_EQ(static_cast<BareSource*>(made.get())->tag, 2);
    // Lookups are exact: type words are stored in lower case.
    EXPECT_EQ(reg.count("Test"), 0u);
    EXPECT_EQ(&reg, &mv::source_registry());
}

TEST(SourceRegistry, AppKindOfTypeWords) {
    struct Case {
        const char* type;
        int kind;
    };
    const Case cases[] = {
        {"webb", proto::KIND_WEB},          {"test", proto::KIND_SCREEN},   {"skarm", proto::KIND_SCREEN},
        {"fonster", proto::KIND_WINDOW},    {"moonlight", proto::KIND_MOONLIGHT},
        {"program", proto::KIND_PROGRAM},   {"", proto::KIND_PROGRAM},      {"okand", proto::KIND_PROGRAM},
        {"Webb", proto::KIND_PROGRAM},      {"skärm", proto::KIND_PROGRAM},
    };
    for (const Case& c : cases) {
        mv::AppCfg app;
        app.type = c.type;
        EXPECT_EQ(mv::app_kind(app), c.kind) << "'" << c.type << "'";
    }
}

TEST(SourceRegistry, ListAppsCopiesInOrder) {
    mv::ServerConfig cfg;
    EXPECT_TRUE(mv::list_apps(cfg).empty());
    for (int i = 1; i <= 3; i++) {
        mv::AppCfg app;
        app.id = i;
        app.name = "app" + std::to_string(i);
        app.type = "test";
        app.keys["bredd"] = std::to_string(100 * i);
        cfg.apps.push_back(app);
    }
    std::vector<mv::AppCfg> copy = mv::list_apps(cfg);
    ASSERT_EQ(copy.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(copy[i].id, i + 1);
        EXPECT_EQ(copy[i].name, "app" + std::to_string(i + 1));
        EXPECT_EQ(copy[i].keys.at("bredd"), std::to_string(100 * (i + 1)));
    }
    copy[0].name = "ändrad";
    EXPECT_EQ(cfg.apps[0].name, "app1");  // a copy, not a view
}

TEST(SourceBase, DefaultsOfTheBaseClass) {
    BareSource s(0);
    int32_t w = -1, h = -1;
    s.frame_size(w, h);
    EXPECT_EQ(w, 0);  // not opened: 0, 0, so positions map onto the stream
    EXPECT_EQ(h, 0);
    s.width = 320;
    s.height = 200;
    s.frame_size(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    EXPECT_TRUE(s.absolute_pointer());
    EXPECT_TRUE(s.is_alive());
    s.close();
    s.close();
}

}  // namespace
