/*
 * Tests RemoteRegistry, which stores remotes by id and serves three things for the enabled ones: a
 * list sorted by name, a hash per layout and an overall hash. The fixture registers four remotes,
 * two of them sharing a name and one disabled, each built with a single root control. Tests
 * recompute the expected hashes by folding h = h * 23 + part from 17 in 32-bit unsigned
 * arithmetic. They also check how changedLayouts compares the hashes a client sends, and the JSON
 * description for a manager, which includes disabled remotes.
 */
#include "Remotes/RemoteRegistry.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

using namespace Quenlor;

namespace {

// The id is copied into info and layout. text sets the root control's text, so a test can change
// the layout content, and with it the hash, while id and name stay the same.
RemotePtr remote(const std::string& id, const std::string& name, bool enabled = true, const std::string& text = "x") {
    auto r = std::make_shared<Remote>();
    r->id = id;
    r->meta.enabled = enabled;
    r->info.id.set(id);
    r->info.name.set(name);
    Control root;
    root.type.set(20);
    root.text.set(text);
    r->layout.root.set(root);
    r->layout.id.set(id);
    return r;
}

// Registration order differs from id order, so the sorting is visible. "Alpha" sorts first, and
// the two "Same" entries must fall back to id order.
struct RegistryFixture : ::testing::Test {
    RemoteRegistry registry;
    void SetUp() override {
        registry.put(remote("b.two", "Same"));
        registry.put(remote("a.one", "Same"));
        registry.put(remote("c.zed", "Alpha"));
        registry.put(remote("d.off", "Off", false));
    }
};

} // namespace

TEST_F(RegistryFixture, ListHoldsEnabledRemotesByNameThenId) {
    RemoteList list = registry.remoteList();
    ASSERT_EQ(list.remotes.get().size(), 3u);
    EXPECT_EQ(list.remotes.get()[0].id.get(), "c.zed");
    EXPECT_EQ(list.remotes.get()[1].id.get(), "a.one");   // equal names keep id order
    EXPECT_EQ(list.remotes.get()[2].id.get(), "b.two");
    // The expected list hash starts at 17 and folds each entry's contentHash in list order. It
    // wraps in uint32_t and is compared as int32_t.
    uint32_t h = 17;
    for (const auto& info : list.remotes.get()) h = h * 23u + static_cast<uint32_t>(info.contentHash());
    EXPECT_EQ(list.hash.get(), static_cast<int32_t>(h));
}

// The list hash comes first, then each enabled layout hash in id order. The disabled d.off adds
// nothing.
TEST_F(RegistryFixture, OverallHashCombinesTheListAndEveryEnabledLayout) {
    uint32_t h = 17;
    h = h * 23u + static_cast<uint32_t>(registry.remoteList().hash.get());
    for (const char* id : {"a.one", "b.two", "c.zed"}) h = h * 23u + static_cast<uint32_t>(registry.layoutHash(id));
    EXPECT_EQ(registry.hash(), static_cast<int32_t>(h));

    const int32_t before = registry.hash();
    registry.put(remote("a.one", "Same", true, "changed"));   // replaced: the hash moves
    EXPECT_NE(registry.hash(), before);
}

TEST_F(RegistryFixture, LayoutLookupsCarryTheHashAndRefuseUnknownOrDisabled) {
    // The returned layout already carries a hash equal to layoutHash. Clearing it and recomputing
    // gives the same number.
    Layout l = registry.layout("a.one");
    ASSERT_TRUE(l.hash.has());
    EXPECT_EQ(l.hash.get(), registry.layoutHash("a.one"));
    Layout without = l;
    without.hash.clear();
    EXPECT_EQ(l.hash.get(), without.contentHash());   // computed with Hash absent

    // An unknown id and a disabled id both throw Poco::Exception, each with its own message.
    try {
        registry.layout("nope");
        FAIL();
    } catch (const Poco::Exception& e) {
        EXPECT_EQ(e.message(), "unknown or missing remote: nope");
    }
    try {
        registry.layoutHash("d.off");
        FAIL();
    } catch (const Poco::Exception& e) {
        EXPECT_EQ(e.message(), "remote is disabled");
    }
}

// With nothing known, every enabled remote gets a stub in id order. The stub has only its id set,
// no root, and a hash of the stub itself rather than of the full layout.
TEST_F(RegistryFixture, ChangedLayoutsListsStubsForWhatTheClientLacks) {
    auto all = registry.changedLayouts({});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id.get(), "a.one");
    Layout stub;
    stub.id.set("a.one");
    EXPECT_EQ(all[0].hash.get(), stub.contentHash());   // the stub's own hash
    EXPECT_FALSE(all[0].root.has());

    std::vector<Layout> known;
    for (const char* id : {"a.one", "b.two", "c.zed"}) {
        Layout k;
        k.id.set(id);
        k.hash.set(registry.layoutHash(id));
        known.push_back(k);
    }
    EXPECT_TRUE(registry.changedLayouts(known).empty());
    // A hash off by one is reported. Together with the entry that has no hash, this gives two
    // results, again in id order.
    known[1].hash.set(known[1].hash.get() + 1);
    known[2].hash.clear();   // an entry without Hash is ignored: the client lacks that layout
    auto stale = registry.changedLayouts(known);
    ASSERT_EQ(stale.size(), 2u);
    EXPECT_EQ(stale[0].id.get(), "b.two");
    EXPECT_EQ(stale[1].id.get(), "c.zed");
}

// Entries come in id order, so the disabled d.off is last. icon appears only when set, with its
// bytes turned into text. Settings become an array of key and value objects.
TEST_F(RegistryFixture, DescribeRemotesForTheManager) {
    auto r = registry.get("a.one");
    r->info.icon.set(std::string("\x89PNG", 4));
    r->settings.set("volume", "7");
    Json::Value d = registry.describeRemotes();
    ASSERT_EQ(d.size(), 4u);   // every registered remote, disabled ones too
    EXPECT_EQ(d[0]["id"].asString(), "a.one");
    EXPECT_EQ(d[0]["icon"].asString(), "iVBORw==");
    EXPECT_EQ(d[0]["settings"][0]["key"].asString(), "volume");
    EXPECT_EQ(d[0]["settings"][0]["value"].asString(), "7");
    EXPECT_FALSE(d[1].isMember("icon"));
    EXPECT_EQ(d[3]["id"].asString(), "d.off");
}

TEST(RemoteRegistry, CheckIdGivesTheRuleInItsMessage) {
    std::string message;
    EXPECT_TRUE(RemoteRegistry::checkId("My.Remote_1-a", message));
    EXPECT_FALSE(RemoteRegistry::checkId("My Remote", message));
    // Only a substring is checked, so the message may carry a prefix.
    EXPECT_NE(message.find("id may not contain spaces"), std::string::npos);
}
