// The owner of a loopback connection's far end, read from the system's socket table.

#include "platform/PeerCredentials.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <unistd.h>

using Quenlor::Platform::PeerCredentials;

TEST(PeerCredentials, FindsTheUserOfTheConnectingSocketAndNothingForAnUnknownOne) {
    auto credentials = PeerCredentials::create();
    EXPECT_EQ(credentials->currentUser(), static_cast<unsigned>(geteuid()));

    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket client;
    client.connect(listener.address());
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    const Poco::Net::SocketAddress peer = accepted.peerAddress();
    const Poco::Net::SocketAddress local = accepted.address();

    const auto owner = credentials->socketOwner(peer.host().toString(), peer.port(), local.host().toString(), local.port());
    ASSERT_TRUE(owner);
    EXPECT_EQ(*owner, static_cast<unsigned>(geteuid()));

    // The ends swapped name the listener's side of the same connection: also ours, also found.
    EXPECT_TRUE(credentials->socketOwner(local.host().toString(), local.port(), peer.host().toString(), peer.port()));
    // A connection that does not exist, and an address that is not IPv4 text.
    EXPECT_FALSE(credentials->socketOwner("127.0.0.1", 1, "127.0.0.1", 2));
    EXPECT_FALSE(credentials->socketOwner("::1", peer.port(), "127.0.0.1", local.port()));

    EXPECT_EQ(credentials->userId("root"), std::optional<unsigned>(0u));
    EXPECT_FALSE(credentials->userId("no-such-user-of-quenlor"));
}
