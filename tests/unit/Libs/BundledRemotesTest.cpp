// The bundled remotes: each loads, every action its layout binds exists in its script, and its actions
// deliver the expected input on a recording system input.

#include "InputLibFixture.h"

#include "Remotes/Loader.h"
#include "Remotes/LoaderOutput.h"
#include "Remotes/RemoteRegistry.h"

#include <gmock/gmock.h>

#include <set>

namespace Quenlor::Test {
namespace {

using ::testing::ElementsAre;
namespace F = Platform::InputFlags;

// Ends with a slash so that folder names and "/remote.lua" can be appended directly. The same root
// serves as the loader's search path and as the base of each dofile.
const std::string BUNDLED = std::string(QUENLOR_SOURCE_DIR) + "/remotes/";

// Adds the action name of every set handler field on control, then recurses into each child, so
// the set covers the whole layout tree. A name bound by several controls appears once.
void boundActions(const Control& control, std::set<std::string>& names) {
    for (const Field<Action>* field : {&control.onTap, &control.onDown, &control.onUp, &control.onHold, &control.onDoubleTap,
                                       &control.onTouchDelta, &control.onTouchEnd, &control.onDone, &control.onChange, &control.onFlick})
        if (field->has()) names.insert(field->get().name.get());
    if (control.children.has())
        for (const Control& child : control.children.get()) boundActions(child, names);
}

class BundledRemote : public InputLib {
protected:
    // Runs the remote's script in the library state, as its instance would.
    void open(const std::string& folder) {
        // The script must return nothing, which run reports as "nil". Clearing the recording
        // system afterwards keeps anything sent while the script loads out of the later
        // expectations.
        ASSERT_EQ(run("dofile('" + BUNDLED + folder + "/remote.lua')"), "nil");
        system->clear();
    }
    // Only the first call in the string gets the "actions." prefix, so chained calls spell out
    // "actions." themselves, as the tests below do.
    std::string act(const std::string& call) { return run("actions." + call); }
};

TEST_F(BundledRemote, everyRemoteLoadsAndBindsOnlyItsOwnActions) {
    LoaderOutput out;
    server->loader().loadPaths(BUNDLED, out);
    // On failure this prints the first loader error, or nothing when the error list is empty.
    EXPECT_EQ(out.failedCount, 0) << (out.errors.empty() ? "" : out.errors.front().message);
    // Five, the number of entries in remotes below.
    EXPECT_EQ(out.loadedCount, 5);
    const struct {
        const char* id;
        const char* folder;
    } remotes[] = {{"Kelvary.Basic Input", "Basic Input"}, {"Kelvary.Keyboard", "Keyboard"},
                   {"Kelvary.Media", "Media"},             {"Kelvary.Presentation", "Presentation"},
                   {"Core.Input", "Core Input"}};
    for (const auto& r : remotes) {
        SCOPED_TRACE(r.id);
        RemotePtr remote = server->registry().get(r.id);
        ASSERT_TRUE(remote);
        EXPECT_FALSE(remote->layout.error.has());
        EXPECT_TRUE(remote->info.icon.has());
        std::set<std::string> names;
        boundActions(remote->layout.root.get(), names);
        // Volume bindings sit on the layout itself rather than on a control, so they are gathered
        // separately from the tree.
        for (const Field<Action>* field : {&remote->layout.onVolumeUp, &remote->layout.onVolumeDown})
            if (field->has()) names.insert(field->get().name.get());
        // An empty set would let the function check below pass without checking anything.
        EXPECT_FALSE(names.empty());
        open(r.folder);
        // Each bound name must resolve to a Lua function in the global actions table that the
        // script filled.
        for (const std::string& name : names) EXPECT_EQ(eval("type(actions['" + name + "'])"), "function") << name;
        // every action is documented
        ASSERT_TRUE(remote->layout.actions.has());
        for (const Action& action : remote->layout.actions.get()) EXPECT_TRUE(action.help.has()) << action.name.get();
        // Emptying actions before the next remote stops a name defined only by an earlier script
        // from satisfying the check for a later one.
        run("actions = {}");
    }
}

TEST_F(BundledRemote, basicInputMovesClicksScrollsAndTypes) {
    open("Basic Input");
    EXPECT_EQ(act("delta('5', '-3')"), "nil");
    EXPECT_EQ(act("delta(2, 1, 1)"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(5, -3, 0, F::MouseMove)}, Send{mouse(2, 1, 0, F::MouseMove)}));
    // two fingers: every 20 pixels one notch, the content following the fingers
    EXPECT_EQ(act("delta(0, 45, 2)"), "nil");
    EXPECT_EQ(act("delta(0, -10, 2)"), "nil");
    EXPECT_EQ(act("delta(-25, 0, 2)"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(0, 0, 240, F::MouseWheel)}, Send{mouse(0, 0, 120, F::MouseHWheel)}));
    // what was left of a scroll is forgotten when the fingers leave
    EXPECT_EQ(act("release()"), "nil");
    // Without the kept -5, the -15 stays under 20 and sends nothing. Had the rest been kept, the
    // total of -20 would have made a notch.
    EXPECT_EQ(act("delta(0, -15, 2)"), "nil");
    EXPECT_TRUE(sends().empty());
    EXPECT_EQ(act("tap(); actions.hold(); actions.doubletap()"), "nil");
    // Each action is one send; the double tap is two clicks' worth of events in a single send.
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(0, 0, 0, 2), mouse(0, 0, 0, 4)}, Send{mouse(0, 0, 0, 8), mouse(0, 0, 0, 16)},
                                     Send{mouse(0, 0, 0, 2), mouse(0, 0, 0, 4), mouse(0, 0, 0, 2), mouse(0, 0, 0, 4)}));
    EXPECT_EQ(act("down('left'); actions.up('left'); actions.down('right'); actions.up('right')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(0, 0, 0, 2)}, Send{mouse(0, 0, 0, 4)}, Send{mouse(0, 0, 0, 8)},
                                     Send{mouse(0, 0, 0, 16)}));
    // Text goes out one code point at a time, each as a pair with flags 4 then 6, so the second
    // character arrives as 0xE9. The empty string sends nothing, which makes the key the second
    // send.
    EXPECT_EQ(act("type('h\xc3\xa9'); actions.type(''); actions.key('enter')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{unicode('h', 4), unicode('h', 6), unicode(0xE9, 4), unicode(0xE9, 6)},
                                     Send{key(13, 0), key(13, 2)}));
}

TEST_F(BundledRemote, clientPanelsAndTwoFingerStepsReachTheDesktop) {
    // What the browser's keyboard and touch-pad panels send to Core.Input.
    open("Core Input");
    EXPECT_EQ(act("text('h\xc3\xa9'); actions.text(''); actions.key('backspace')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{unicode('h', 4), unicode('h', 6), unicode(0xE9, 4), unicode(0xE9, 6)},
                                     Send{key(8, 0), key(8, 2)}));
    // Numbers given as strings are accepted. move(0, 0) sends nothing, so the clicks follow the
    // first move directly.
    EXPECT_EQ(act("move('7', '-2'); actions.move(0, 0); actions.click(); actions.rightclick()"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(7, -2, 0, F::MouseMove)}, Send{mouse(0, 0, 0, 2), mouse(0, 0, 0, 4)},
                                     Send{mouse(0, 0, 0, 8), mouse(0, 0, 0, 16)}));
    // scroll takes whole steps, horizontal first, at 120 per step. (0, 2) gives 240 on the
    // vertical wheel, while one horizontal step gives -120 because the horizontal sign is flipped.
    EXPECT_EQ(act("scroll(0, 2); actions.scroll('1', 0)"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(0, 0, 240, F::MouseWheel)}, Send{mouse(0, 0, -120, F::MouseHWheel)}));
    // Basic Input takes the same whole steps from clients that count two-finger travel themselves.
    open("Basic Input");
    // Same rule as above: -3 vertical gives -360, and -1 horizontal gives +120.
    EXPECT_EQ(act("scroll(-1, -3)"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{mouse(0, 0, -360, F::MouseWheel)}, Send{mouse(0, 0, 120, F::MouseHWheel)}));
}

TEST_F(BundledRemote, keyboardLatchesModifiersForTheNextKey) {
    open("Keyboard");
    EXPECT_EQ(act("press('a')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{key(65, 0), key(65, 2)}));
    // The two latched keys go down in the same send as the key, in the opposite order to latching.
    // In the second send they come up after the key, in the reverse order.
    EXPECT_EQ(act("latch('shift'); actions.latch('ctrl'); actions.press('left')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{key(17, 0), key(16, 0), key(37, 0)}, Send{key(37, 2), key(16, 2), key(17, 2)}));
    // the modifiers let go after the key, and the buttons say so
    EXPECT_EQ(act("press('b')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{key(66, 0), key(66, 2)}));
    std::vector<std::string> texts;
    // client.calls is not cleared in this test, so this gathers every update since open. Each
    // latch brackets its button's text, and the release restores the plain texts, ctrl first.
    for (const auto& call : client.calls)
        if (call.operation == "update")
            for (const Control& c : call.layout.controls.get()) texts.push_back(c.id.get() + "=" + c.text.get());
    EXPECT_THAT(texts, ElementsAre("shift=[Shift]", "ctrl=[Ctrl]", "ctrl=Ctrl", "shift=Shift"));
    // tapped twice, a modifier lets go without a key
    EXPECT_EQ(act("latch('alt'); actions.latch('alt'); actions.press('f4')"), "nil");
    EXPECT_THAT(sends(), ElementsAre(Send{key(115, 0), key(115, 2)}));
}

TEST_F(BundledRemote, mediaAndPresentationKeys) {
    open("Media");
    const struct {
        const char* action;
        int vk;
    } media[] = {{"playpause", 179}, {"next", 176},      {"previous", 177}, {"stop", 178},
                 {"volumeup", 175},  {"volumedown", 174}, {"mute", 173}};
    // Each media action is checked as one send with a single down/up pair of its code; the action
    // name tags a failing case.
    for (const auto& m : media) {
        EXPECT_EQ(act(std::string(m.action) + "()"), "nil");
        EXPECT_THAT(sends(), ElementsAre(Send{key(m.vk, 0), key(m.vk, 2)})) << m.action;
    }
    open("Presentation");
    const struct {
        const char* action;
        int vk;
    } slides[] = {{"next", 39}, {"previous", 37}, {"start", 116}, {"finish", 27}, {"blank", 66}};
    // The presentation actions follow the same one-pair pattern with their own codes.
    for (const auto& s : slides) {
        EXPECT_EQ(act(std::string(s.action) + "()"), "nil");
        EXPECT_THAT(sends(), ElementsAre(Send{key(s.vk, 0), key(s.vk, 2)})) << s.action;
    }
}

} // namespace
} // namespace Quenlor::Test
