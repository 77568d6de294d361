// The server address forms, the Icecast 2 request and its replies against canned servers,
// the PUT to SOURCE fallback and TLS against a server that speaks none.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../support/loopback.h"
#include "cast_address.h"
#include "cast_protocol.h"
#include "icecast2.h"
#include "transport.h"

using namespace bassx;
using namespace std::chrono_literals;

namespace {

icy::CastParams station() {
    icy::CastParams p;
    p.password = "hackme";
    p.content = "audio/mpeg";
    p.name = "Larkspur FM\r\nicy-irc: #lark";
    p.url = "http://larkspur.example/";
    p.genre = "Jazz";
    p.desc = "Late night";
    p.bitrate = 128;
    p.pub = true;
    return p;
}

cast::Address address(const std::string& text) {
    cast::Address a;
    EXPECT_EQ(cast::parseAddress(text, a), 0) << text;
    return a;
}

// Answers each connection with the next canned reply (after the request head), then holds
// the line until the client hangs up. Records what every connection sent.
class CannedHttp {
public:
    explicit CannedHttp(std::vector<std::string> replies) : replies_(std::move(replies)) {
        thread_ = std::thread([this] {
            for (const auto& reply : replies_) {
                int c = listener_.accept();
                if (c < 0) return;
                std::string got;
                char buf[2048];
                long n;
                bool atOnce = reply.starts_with("!");  // before any request: a server speaking first
                if (atOnce) {
                    loopback::send(c, reply.data() + 1, reply.size() - 1);
                    loopback::shutdownWrite(c);
                }
                while (got.find("\r\n\r\n") == std::string::npos && (n = loopback::recv(c, buf, sizeof buf)) > 0)
                    got.append(buf, static_cast<size_t>(n));
                requests.push_back(got);
                if (reply == "close") {
                    loopback::close(c);
                    continue;
                }
                if (reply.starts_with("="))  // whole: what follows a go-ahead comes at once
                    loopback::send(c, reply.data() + 1, reply.size() - 1);
                else if (!atOnce)
                    for (char ch : reply) loopback::send(c, &ch, 1);  // byte by byte: no reply fits one read
                while (loopback::recv(c, buf, sizeof buf) > 0) {
                }
                loopback::close(c);
            }
        });
    }
    ~CannedHttp() {
        listener_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return listener_.port(); }
    std::string at(const std::string& prefix, const std::string& mount = "/live") const {
        return prefix + "127.0.0.1:" + std::to_string(port()) + mount;
    }
    // Opens a source as the encoder does; the connection is dropped at once.
    int open(const std::string& server, int deadlineMs = 30000) {
        auto a = address(server);
        std::unique_ptr<net::Transport> conn;
        return cast::protocolFor(a).open(a, station(), {}, net::after(deadlineMs), nullptr, conn);
    }
    void join() { thread_.join(); }
    std::vector<std::string> requests;

private:
    std::vector<std::string> replies_;
    loopback::Listener listener_;
    std::thread thread_;
};

std::vector<std::string> headLines(const std::string& head) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = head.find("\r\n", from)) != std::string::npos; from = at + 2)
        lines.push_back(head.substr(from, at - from));
    EXPECT_EQ(from, head.size()) << "the head does not end with CR LF";
    return lines;
}

}  // namespace

TEST(CastAddress, EachFormChoosesItsProtocol) {
    struct Case {
        const char* text;
        cast::Protocol protocol;
        bool tls;
        const char* user;
        const char* host;
        int port;
        const char* mount;
    };
    const Case cases[] = {
        {"radio.example:8000", cast::Protocol::IcyV1, false, "", "radio.example", 8000, ""},
        {" radio example :8000", cast::Protocol::IcyV1, false, "", " radio example ", 8000, ""},
        {"dj@radio.example:8000", cast::Protocol::IcyV1, false, "", "dj@radio.example", 8000, ""},
        {"radio.example:8000/live", cast::Protocol::Icecast2, false, "source", "radio.example", 8000, "/live"},
        {"http://radio.example:8000/live", cast::Protocol::Icecast2, false, "source", "radio.example", 8000, "/live"},
        {"HTTPS://radio.example:443/a/b.ogg", cast::Protocol::Icecast2, true, "source", "radio.example", 443,
         "/a/b.ogg"},
        {"http://dj@radio.example:8000/live", cast::Protocol::Icecast2, false, "dj", "radio.example", 8000, "/live"},
        {"https://[::1]:8443/live", cast::Protocol::Icecast2, true, "source", "::1", 8443, "/live"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto a = address(c.text);
        EXPECT_EQ(a.protocol, c.protocol);
        EXPECT_EQ(a.tls, c.tls);
        EXPECT_EQ(a.user, c.user);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.mount, c.mount);
    }
    EXPECT_EQ(cast::hostForUrl(address("https://[::1]:8443/live")), "[::1]");
}

TEST(CastAddress, TextsItCannotReadAreRefused) {
    cast::Address a;
    for (const char* bad : {"ftp://radio:8000/live", "icy://radio:8000/live", "://radio:8000/live",
                            "http://radio:8000", "http://radio:8000/", "radio:8000/", "http://radio/live",
                            "http://radio:8000:8000/live", "http://:8000/live", "http://dj:pw@radio:8000/live",
                            "http://@radio:8000/live", "http://radio:8000/li ve", "http://radio:8000/live?x",
                            "http://radio:8000/live\r\nX: 1", "http://ra dio:8000/live", "http://radio:0/live",
                            "http://radio:70000/live"}) {
        EXPECT_EQ(cast::parseAddress(bad, a), BASS_ERROR_CAST_ADDRESS) << bad;
    }
    // The old form keeps its old answers.
    EXPECT_EQ(cast::parseAddress("radio", a), BASS_ERROR_ILLPARAM);
    EXPECT_EQ(cast::parseAddress("radio:65535", a), BASS_ERROR_ILLPARAM);  // no port + 1
}

TEST(Icecast2Request, CarriesTheStationAndTheCredentials) {
    EXPECT_EQ(icecast2::base64("source:hackme"), "c291cmNlOmhhY2ttZQ==");
    EXPECT_EQ(icecast2::base64("ab"), "YWI=");
    EXPECT_EQ(icecast2::base64("abc"), "YWJj");
    EXPECT_EQ(icecast2::buildRequest("PUT", address("http://127.0.0.1:8000/live"), station(), {44100, 2}),
              "PUT /live HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
              "User-Agent: Larkspur\r\nContent-Type: audio/mpeg\r\nExpect: 100-continue\r\nice-public: 1\r\n"
              "ice-name: Larkspur FM\r\nice-genre: Jazz\r\nice-url: http://larkspur.example/\r\n"
              "ice-description: Late night\r\nice-bitrate: 128\r\n"
              "ice-audio-info: bitrate=128;samplerate=44100;channels=2\r\nicy-irc: #lark\r\n\r\n");
    auto old = icecast2::buildRequest("SOURCE", address("http://dj@[::1]:8000/live"), station(), {22050, 2});
    EXPECT_EQ(old.substr(0, old.find("User-Agent")),
              "SOURCE /live HTTP/1.0\r\nHost: [::1]:8000\r\nAuthorization: Basic " + icecast2::base64("dj:hackme") +
                  "\r\n");
    EXPECT_EQ(old.find("Expect:"), std::string::npos);
    EXPECT_NE(old.find("samplerate=22050"), std::string::npos);
    EXPECT_EQ(icecast2::metadataRequest(address("https://dj@radio.example:8443/live"), "p&w", "A - B & C?", "u"),
              "GET /admin/metadata?mount=%2Flive&mode=updinfo&song=A%20-%20B%20%26%20C%3F&url=u&charset=UTF-8 HTTP/1.0\r\n"
              "Host: radio.example:8443\r\nAuthorization: Basic " + icecast2::base64("dj:p&w") +
                  "\r\nUser-Agent: Larkspur\r\n\r\n");
}

// Whatever the station texts hold, the head is the request line, then one "Name: value"
// line per header with a name we chose or one of the contact lines, then one blank line.
TEST(Icecast2Request, HostileTextsNeverBecomeHeaderLines) {
    auto p = station();
    const std::string unterminated(255, 'x');
    p.password = "pa:ss@word\r\nX-Injected: 1";
    p.name = "Name\r\n\r\nContent-Length: 0\r\nicy-aim: ok\nice-name: again\r icy-bad line\r\n" + unterminated;
    p.genre = "Jazz\r\nice-public: 0";
    p.url = "http://u@x:1/\r\n\r\nPUT /other HTTP/1.1";
    p.desc = "\n\n\n";
    p.content = "audio/mpeg\r\nTransfer-Encoding: chunked";
    p.headers = "X-Extra: yes\r\nnot a header\r\n: empty name\r\nice-name: from headers";
    const std::vector<std::string> allowed = {"Host", "Authorization", "User-Agent", "Content-Type", "Expect",
                                              "ice-public", "ice-name", "ice-genre", "ice-url", "ice-bitrate",
                                              "ice-audio-info", "icy-aim", "X-Extra", "ice-name"};
    for (const char* method : {"PUT", "SOURCE"}) {
        SCOPED_TRACE(method);
        auto head = icecast2::buildRequest(method, address("http://d@j@127.0.0.1:8000/live"), p, {});
        ASSERT_EQ(head.find("\r\n\r\n"), head.size() - 4);
        auto lines = headLines(head);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind(std::string(method) + " /live HTTP/1.", 0), 0u);
        EXPECT_TRUE(lines.back().empty());
        for (size_t i = 1; i + 1 < lines.size(); ++i) {
            const auto& line = lines[i];
            auto colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), line.substr(0, colon)), allowed.end()) << line;
            EXPECT_EQ(line.find('\r'), std::string::npos);
            EXPECT_EQ(line.find('\n'), std::string::npos);
        }
        EXPECT_NE(head.find("Authorization: Basic " + icecast2::base64("d@j:pa:ss@wordX-Injected: 1") + "\r\n"),
                  std::string::npos);
        EXPECT_NE(head.find("ice-name: Name\r\n"), std::string::npos);
        EXPECT_NE(head.find("icy-aim: ok\r\n"), std::string::npos);
        EXPECT_NE(head.find("ice-genre: Jazzice-public: 0\r\n"), std::string::npos);
        EXPECT_EQ(head.find("ice-description"), std::string::npos);  // nothing left of it
    }
}

TEST(Icecast2Reply, StatusAndLengthOfTheHead) {
    EXPECT_EQ(icecast2::parseReply("HTTP/1.0 20").status, 0);
    auto r = icecast2::parseReply("HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\nHTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.length, 44u);
    EXPECT_EQ(icecast2::parseReply("HTTP/1.0 401 Authentication Required\n\n").status, 401);
    EXPECT_EQ(icecast2::parseReply("OK2\r\nicy-caps:11\r\n\r\n").status, -1);
    EXPECT_EQ(icecast2::parseReply("OK2").status, 0);  // too short to tell yet
    EXPECT_EQ(icecast2::parseReply("HTTP/1.0 2x0 OK\r\n\r\n").status, -1);
    EXPECT_EQ(icecast2::parseReply("HTTP/1.0\r\n\r\n 200").status, -1);
    EXPECT_EQ(icecast2::parseReply("HTTP/1.0 200 " + std::string(9000, 'x')).status, -1);
}

TEST(Icecast2Handshake, CannedServerReplies) {
    struct Case {
        const char* reply;
        int expected;
    };
    const Case cases[] = {
        {"HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\nHTTP/1.0 200 OK\r\n\r\n", BASS_OK},
        {"HTTP/1.0 200 OK\r\n\r\n", BASS_OK},
        {"HTTP/1.1 100 Continue\r\n\r\n", BASS_OK},  // then silence: taken
        // In one piece: the refusal must come within the short watch after the go-ahead, and
        // byte by byte a loaded machine may spread it wider.
        {"=HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 403 Mountpoint in use\r\n\r\n", BASS_ERROR_CAST_INUSE},
        {"HTTP/1.0 401 Authentication Required\r\nWWW-Authenticate: Basic realm=\"Icecast2 Server\"\r\n\r\n",
         BASS_ERROR_CAST_AUTH},
        {"HTTP/1.0 403 Content-type not supported\r\n\r\n", BASS_ERROR_CAST_INUSE},
        {"HTTP/1.0 500 Internal Server Error\r\n\r\n", BASS_ERROR_CAST_STATUS},
        {"OK2\r\nicy-caps:11\r\n\r\n", BASS_ERROR_CAST_STATUS},
        {"close", BASS_ERROR_CAST_STATUS},
        {"", BASS_ERROR_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        CannedHttp server({c.reply});
        // Only silence is left to the deadline; any reply ends the handshake, however slowly it
        // trickles in.
        const bool silent = *c.reply == '\0';
        EXPECT_EQ(server.open(server.at(""), silent ? 600 : 30000), c.expected);
        server.join();
        ASSERT_EQ(server.requests.size(), 1u);
        EXPECT_EQ(server.requests[0].rfind("PUT /live HTTP/1.1\r\n", 0), 0u);
    }
}

TEST(Icecast2Handshake, ServerWithoutPutIsAskedAgainWithSource) {
    CannedHttp server({"HTTP/1.0 405 Method Not Allowed\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"});
    EXPECT_EQ(server.open(server.at("http://")), BASS_OK);
    server.join();
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[1].rfind("SOURCE /live HTTP/1.0\r\n", 0), 0u);
    // A refusal other than an unknown method is final.
    CannedHttp refused({"HTTP/1.0 401 Unauthorized\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"});
    EXPECT_EQ(refused.open(refused.at("http://")), BASS_ERROR_CAST_AUTH);
}

TEST(TlsTransport, ServerSpeakingNoTlsFailsWithItsOwnCode) {
    CannedHttp server({"!HTTP/1.0 400 Bad Request\r\n\r\n"});
    int err = 0;
    EXPECT_EQ(net::open("127.0.0.1", server.port(), true, net::after(30000), err), nullptr);
    EXPECT_EQ(err, BASS_ERROR_CAST_TLS);  // at once, not at the deadline (that would be a timeout)
}

TEST(TlsTransport, SilentServerEndsAtTheDeadlineAndACancelEndsItSooner) {
    int port = 0;
    int listener = loopback::listener(port);
    ASSERT_GE(listener, 0);
    std::atomic<bool> cancel{false};
    // Takes each connection and never answers the client's hello; the second is cancelled
    // once its hello has arrived, that is while the client waits for the answer.
    std::thread server([&] {
        for (int i = 0; i < 2; ++i) {
            int c = loopback::accept(listener);
            if (c < 0) return;
            char buf[4096];
            long n = loopback::recv(c, buf, sizeof buf);
            if (i == 1) cancel.store(true);
            while (n > 0) n = loopback::recv(c, buf, sizeof buf);
            loopback::close(c);
        }
    });
    int err = 0;
    EXPECT_EQ(net::open("127.0.0.1", port, true, net::after(300), err), nullptr);
    EXPECT_EQ(err, BASS_ERROR_TIMEOUT);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(net::open("127.0.0.1", port, true, net::after(30000), err, &cancel), nullptr);
    EXPECT_EQ(err, BASS_ERROR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);  // not at the deadline
    server.join();
    loopback::close(listener);
}
