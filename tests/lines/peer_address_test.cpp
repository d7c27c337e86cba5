/*
 * Fills socket addresses by hand and checks the text made from them, so no connection is needed.
 * IPv4 and IPv6 peers must come out as address and port, while another family, a short length or a
 * descriptor that is not open must give an empty string.
 */
#include "platform/lines/peer_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <string>

namespace {

sockaddr_in6 V6(const char* address, int port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET6, address, &a.sin6_addr);
    return a;
}

TEST(PeerAddressTest, NetworkPeersAreAddressAndPortOthersNothing) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(51234);
    inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr);
    EXPECT_EQ(lines::PeerAddressText(reinterpret_cast<sockaddr*>(&v4), sizeof v4),
              "192.0.2.7:51234");

    struct Case {
        const char* address;
        std::string text;
    } cases[] = {
        {"2001:db8::7", "[2001:db8::7]:23"},
        {"::1", "[::1]:23"},
        // An IPv4 caller on a socket that listens on both.
        {"::ffff:192.0.2.7", "192.0.2.7:23"},
    };
    for (const Case& c : cases) {
        sockaddr_in6 a = V6(c.address, 23);
        EXPECT_EQ(lines::PeerAddressText(reinterpret_cast<sockaddr*>(&a), sizeof a), c.text)
            << c.address;
    }

    sockaddr_un unix_peer{};
    unix_peer.sun_family = AF_UNIX;
    EXPECT_EQ(lines::PeerAddressText(reinterpret_cast<sockaddr*>(&unix_peer), sizeof unix_peer),
              "");
    // A length too short for the family is no address.
    EXPECT_EQ(lines::PeerAddressText(reinterpret_cast<sockaddr*>(&v4), 4), "");
    EXPECT_EQ(lines::PeerAddress(-1), "");
}

}  // namespace
