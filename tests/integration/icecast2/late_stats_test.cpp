// Icecast 2.4 crashes when a connection comes before its stats thread has set up the counters;
// under load the fixture's own readiness probe was that connection. Here the stats thread is
// made late on purpose (late_stats_thread preloaded), so the fault shows every time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fixtures.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A SOURCE login on /live that stays on the air while the object lives.
class Source {
public:
    Source(int port, const std::string& name) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string req = "SOURCE /live HTTP/1.0\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
                                "Content-Type: audio/mpeg\r\nice-name: " + name + "\r\n\r\n";
        if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return;
        char buf[256];
        ssize_t n = ::recv(fd_, buf, sizeof buf - 1, 0);
        if (n > 0) reply_.assign(buf, static_cast<size_t>(n));
    }
    ~Source() {
        if (fd_ >= 0) ::close(fd_);
    }
    const std::string& reply() const { return reply_; }

private:
    int fd_ = -1;
    std::string reply_;
};

class LateStatsThread : public ::testing::Test {
protected:
    fixtures::IcecastOptions options() const {
        fixtures::IcecastOptions o;
        o.shoutcastPort = false;
        o.preload = LATE_STATS_THREAD_LIB;
        return o;
    }
    // Fails unless the server really runs with the late stats thread. The server may listen
    // before it creates that thread: its line may come a little after the start.
    void expectPreloaded() const {
        auto heldBack = [&] {
            return readText(ice.dir() + "/stdout.log").find("late_stats_thread: first thread held back") !=
                   std::string::npos;
        };
        for (auto end = Clock::now() + 5s; !heldBack() && Clock::now() < end;) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(heldBack()) << "icecast2 was not held back by " << LATE_STATS_THREAD_LIB;
    }
    bool statsThreadStarted() const {
        return readText(ice.dir() + "/stdout.log").find("late_stats_thread: first thread runs") != std::string::npos;
    }

    fixtures::Icecast ice;
};

TEST_F(LateStatsThread, AConnectionBeforeTheCountersKillsARawServer) {
    auto o = options();
    o.listenOnly = true;
    // A machine too slow to connect within the delay would miss the window: start it again.
    bool early = false;
    for (int attempt = 0; attempt < 3 && !early; ++attempt) {
        ASSERT_TRUE(ice.start(o)) << ice.error();
        expectPreloaded();
        early = !statsThreadStarted();
        if (early) ice.statusJson();
    }
    ASSERT_TRUE(early) << "the stats thread was up before every connection";
    // Bounded wait for the stats thread to run, well past its delay.
    for (auto end = Clock::now() + 10s; ice.ended().empty() && !statsThreadStarted() && Clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    for (auto end = Clock::now() + 2s; ice.ended().empty() && Clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    if (ice.ended().empty()) GTEST_SKIP() << "this Icecast survives an early connection: nothing to show";
    EXPECT_NE(ice.ended().find("killed by signal"), std::string::npos) << ice.ended();
}

// The stats thread of the first server only is late, as under a passing load: that server may
// die of the readiness probe, and the one started again must serve and stay up.
TEST_F(LateStatsThread, TheFixtureServerSurvivesItsFirstConnections) {
    const std::string marker = fixtures::makeTempDir("larkspur-late") + "/held";
    ::setenv("LATE_STATS_THREAD_ONCE", marker.c_str(), 1);
    const bool started = ice.start(options());
    ::unsetenv("LATE_STATS_THREAD_ONCE");
    fixtures::run("rm -rf '" + marker.substr(0, marker.rfind('/')) + "'");
    ASSERT_TRUE(started) << ice.error();
    expectPreloaded();
    EXPECT_TRUE(ice.countersUp());
    EXPECT_NE(ice.statusJson(), "");
    {
        Source source(ice.port(), "Late stats");
        EXPECT_NE(source.reply().find(" 200 "), std::string::npos) << source.reply();
        EXPECT_EQ(ice.waitSourceField("server_name", "Late stats"), "Late stats");
    }
    EXPECT_EQ(ice.ended(), "") << readText(ice.dir() + "/log/error.log");
}

}  // namespace
