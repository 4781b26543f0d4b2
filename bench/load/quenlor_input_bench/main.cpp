// quenlor_input_bench: input delivery on a virtual X display (Xvfb, started here).
//
//   text   keyboard.text of 1,000 ASCII and of 1,000 random non-ASCII characters, as the keyboard
//          library calls the builder: characters per second until the last one reached a window, and
//          how many arrived right
//   moves  1,000 relative moves, one flush each: moves per second
//   latency  an action packet over TCP whose handler moves the pointer, until the pointer is there
//          (a client of its own receives the motion event), against the action round trip of an action that answers
//          with an update and against a bare XTEST move with XSync, all in this run
//
// Prints one line per figure; exits 1 when a goal is missed.

#include "Input/WinLegacyInputBuilder.h"
#include "Libs/utf8/Utf8Text.h"
#include "Protocol/Codes.h"
#include "Remotes/RemoteRegistry.h"
#include "Scripting/Factory.h"
#include "platform/SystemInput.h"
#include "support/RunningServer.h"
#include "support/TestClient.h"
#include "support/TestSupport.h"
#include "support/XProbe.h"
#include "support/XvfbSession.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Quenlor;
using namespace Quenlor::Test;
using Steady = std::chrono::steady_clock;

namespace {

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The characters that arrived right, counted position by position.
std::size_t landed(const std::u32string& sent, const std::string& typedUtf8) {
    const std::u32string got = Utf8Text::decode(typedUtf8);
    std::size_t right = 0;
    for (std::size_t i = 0; i < sent.size() && i < got.size(); ++i) right += sent[i] == got[i];
    if (right != sent.size()) {
        std::size_t first = 0;
        while (first < sent.size() && first < got.size() && sent[first] == got[first]) ++first;
        std::printf("  %zu characters arrived of %zu; the first difference at %zu\n", got.size(), sent.size(), first);
        for (std::size_t i = first; i < first + 8 && i < got.size() && i < sent.size(); ++i)
            std::printf("  %zu: sent U+%04X got U+%04X\n", i, static_cast<unsigned>(sent[i]), static_cast<unsigned>(got[i]));
    }
    return right;
}

struct TextResult {
    double charsPerSecond = 0;
    std::size_t landed = 0;
};

TextResult typeText(const std::string& display, const std::u32string& characters) {
    std::string text;
    for (char32_t c : characters) text += Utf8Text::encode(c);
    XProbe::KeyRecorder recorder(display);
    auto system = Platform::SystemInput::create(display);
    WinLegacyInputBuilder builder(system);
    builder.keyPress("shift").flush();   // connects and reads the keymap before the clock starts
    recorder.waitForLines(2);
    recorder.clear();
    const auto start = Steady::now();
    builder.text(text);
    builder.flush();
    const std::string typed = recorder.waitForTyped(characters.size(), std::chrono::seconds(60));
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    TextResult result;
    result.charsPerSecond = characters.size() / seconds;
    result.landed = landed(characters, typed);
    system->releaseAll();
    return result;
}

const char* SCRIPT = R"lua(
actions.move = function(x) libs.mouse.moveto(tonumber(x), 300) end
actions.echo = function(v) layout.label.text = v end
)lua";

Packet runPacket(const std::string& name, const std::string& value) {
    Packet p;
    p.action.set(toByte(ActionCode::Run));
    p.source.set("Bench");
    p.id.set("Bench.Input");
    Action& a = p.run.mutate();
    a.name.set(name);
    KeyValue kv;
    kv.value.set(value);
    a.extras.mutate().values.mutate().push_back(kv);
    return p;
}

} // namespace

int main() {
    Poco::Logger::root().setLevel(Poco::Message::PRIO_WARNING);
    if (!XvfbSession::installed()) {
        std::printf("Xvfb is not installed: nothing measured\n");
        return 0;
    }
    XvfbSession xvfb;
    const std::string display = xvfb.display();
    bool ok = true;

    std::u32string ascii;
    std::mt19937 random(12345);
    for (int i = 0; i < 1000; ++i) ascii.push_back(static_cast<char32_t>(0x20 + random() % 95));
    const TextResult a = typeText(display, ascii);
    std::printf("text ascii: 1000 chars, %.0f chars/s, %zu landed (goal >= 2000 chars/s, all landed)\n", a.charsPerSecond, a.landed);
    ok = ok && a.charsPerSecond >= 2000 && a.landed == 1000;

    std::u32string other;
    const char32_t ranges[][2] = {{0xC0, 0x24F}, {0x391, 0x3C9}, {0x410, 0x44F}, {0x4E00, 0x9FFF}, {0x1F300, 0x1F64F}};
    for (int i = 0; i < 1000; ++i) {
        const auto& range = ranges[random() % 5];
        other.push_back(range[0] + static_cast<char32_t>(random() % (range[1] - range[0] + 1)));
    }
    const TextResult n = typeText(display, other);
    std::printf("text non-ascii: 1000 chars, %.0f chars/s, %zu landed (goal >= 300 chars/s, all landed)\n", n.charsPerSecond,
                n.landed);
    ok = ok && n.charsPerSecond >= 300 && n.landed == 1000;

    {
        auto system = Platform::SystemInput::create(display);
        WinLegacyInputBuilder builder(system);
        builder.moveTo(640, 400).flush();
        const auto start = Steady::now();
        for (int i = 0; i < 1000; ++i) builder.moveRaw(i % 2 ? 1 : -1, 0).flush();
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        std::printf("moves: 1000 relative moves, %.0f moves/s\n", 1000 / seconds);
    }

    // Latency on the whole road: TCP action packet, router, event loop, Lua, mouse library, XTEST.
    RunningServer server("{}", false);
    server.server->setSystemInput(Platform::SystemInput::create(display));
    server.start();
    TempDir dir;
    dir.write("Bench.Input/remote.lua", SCRIPT);
    RemotePtr remote = makeRemote("Bench.Input", "Bench Input");
    remote->meta.remote = dir.file("Bench.Input/remote.lua");
    remote->meta.settings = dir.file("Bench.Input/settings.prop");
    remote->factory = std::make_shared<LuaFactory>(remote->meta.remote);
    Control label;
    label.id.set("label");
    label.type.set(4);
    remote->layout.root.mutate().children.set({label});
    server.server->registry().put(remote);
    TestClient client(server.tcpPort);
    client.handshake("Bench");
    client.authenticate("");

    const int rounds = 300;
    std::vector<double> roundTrips, actionToEvent;
    XProbe::PointerWatch pointer(display);
    for (int i = 0; i < rounds + 20; ++i) {
        const auto start = Steady::now();
        const std::string value = std::to_string(i);
        client.sendPacket(runPacket("echo", value));
        // the update that carries this round's value
        for (;;) {
            auto e = client.receive(5000);
            if (!e) break;
            const Packet& p = e->packet;
            if (p.action.get() == toByte(ActionCode::State) && p.layout.has() && p.layout.get().controls.has() &&
                !p.layout.get().controls.get().empty() && p.layout.get().controls.get().front().text.get() == value)
                break;
        }
        if (i >= 20) roundTrips.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
    }
    for (int i = 0; i < rounds + 20; ++i) {
        const int x = 200 + (i % 2) * 100;
        const auto start = Steady::now();
        client.sendPacket(runPacket("move", std::to_string(x)));
        pointer.waitForMotionTo(x, std::chrono::seconds(5));
        if (i >= 20) actionToEvent.push_back(std::chrono::duration<double, std::micro>(Steady::now() - start).count());
    }
    const double bare = median(XProbe::bareMoves(display, rounds));
    const double trip = median(roundTrips);
    const double latency = median(actionToEvent);
    // the motion event arrives at a client of this program that selected pointer motion on the root
    std::printf("latency p50: action to X event %.0f us; action round trip %.0f us; bare XTEST move+sync %.0f us; "
                "goal <= %.0f us (ratio %.2f)\n",
                latency, trip, bare, trip + 2 * bare, latency / (trip + 2 * bare));
    ok = ok && latency <= trip + 2 * bare;
    return ok ? 0 : 1;
}
