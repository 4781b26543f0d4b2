// A script that waits for a program that never ends, or sleeps for days, does not keep the server
// from stopping, nor its instance from ending when the client goes: the stop ends the program (and
// what it started) and wakes the sleep.

#include "Protocol/Codes.h"
#include "Remotes/RemoteRegistry.h"
#include "Scripting/Factory.h"
#include "Server/Agent.h"
#include "support/RunningServer.h"
#include "support/TestClient.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace Quenlor;
using namespace Quenlor::Test;

namespace {

Packet runAction(const std::string& id, const std::string& name) {
    Packet p;
    p.action.set(toByte(ActionCode::Run));
    p.source.set("TestPhone");
    p.id.set(id);
    p.run.mutate().name.set(name);
    return p;
}

TEST(DesktopLibsStop, aScriptWaitingForAProgramOrASleepDoesNotHoldTheStop) {
    const struct {
        const char* action;
        bool disconnect;   // the client goes (its session ends) instead of the server stopping
    } cases[] = {{"program", false}, {"nap", false}, {"program", true}, {"nap", true}};
    for (const auto& c : cases) {
        TempDir dir;
        RunningServer s;
        const std::string marker = dir.file("waiting");
        dir.write("Test.Hang/remote.lua",
                  "actions.program = function() libs.ps.run([[sh -c \"touch '" + marker + "'; sleep 100000 & wait\"]]) end\n"
                  "actions.nap = function() io.open('" + marker + "', 'w'):close() os.sleep(100000000) end\n");
        RemotePtr remote = makeRemote("Test.Hang", "Hang");
        remote->meta.remote = dir.file("Test.Hang/remote.lua");
        remote->meta.settings = dir.file("Test.Hang/settings.prop");
        remote->factory = std::make_shared<LuaFactory>(remote->meta.remote);
        s.server->registry().put(remote);
        TestClient client(s.tcpPort);
        client.handshake("TestPhone");
        ASSERT_TRUE(client.authenticate(""));
        client.sendPacket(runAction("Test.Hang", c.action));
        for (int i = 0; i < 1000 && !Poco::File(marker).exists(); ++i) Poco::Thread::sleep(10);
        ASSERT_TRUE(Poco::File(marker).exists()) << c.action;

        if (c.disconnect) {
            client.close();
            bool ended = false;
            for (int i = 0; i < 3000 && !ended; ++i) {
                ended = s.server->agent().instanceCount() == 0;
                if (!ended) Poco::Thread::sleep(10);
            }
            EXPECT_TRUE(ended) << c.action;
            // A new session runs the remote again.
            Poco::File(marker).remove();
            TestClient again(s.tcpPort);
            again.handshake("TestPhone");
            ASSERT_TRUE(again.authenticate(""));
            again.sendPacket(runAction("Test.Hang", c.action));
            for (int i = 0; i < 1000 && !Poco::File(marker).exists(); ++i) Poco::Thread::sleep(10);
            EXPECT_TRUE(Poco::File(marker).exists()) << c.action;
        }
        auto stopped = std::async(std::launch::async, [&] { s.stop(); });
        // Without the interruption the stop would wait for days; a generous bound tells the two apart.
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.action;
    }
}

} // namespace
