// projectord's HTTP port against the projector simulator, as scripts and Prometheus use it:
// every endpoint for both models, every error with its status, the token beyond loopback,
// /metrics through promtool and against the status cache, and a flood of malformed requests
// after which the daemon still serves with its memory where it was. Real time: waits are
// bounded and poll the event loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "tests/support/simulator.h"

namespace {

using sim_support::Simulator;

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

struct Reply {
    int status = 0;
    std::string head, body;
    QJsonObject json() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    }
};

// One request on a connection of its own, read to the end.
Reply request(int port, const std::string& method, const std::string& path,
              const std::string& body = "", const std::string& fields = "") {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!s.waitForConnected(3000)) return {};
    const std::string bytes =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nConnection: close\r\n" + fields +
        (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" +
        body;
    s.write(bytes.data(), qint64(bytes.size()));
    std::string got;
    (void)QTest::qWaitFor(
        [&] {
            got += s.readAll().toStdString();
            return s.state() == QAbstractSocket::UnconnectedState;
        },
        8000);
    got += s.readAll().toStdString();
    Reply r;
    const std::size_t end = got.find("\r\n\r\n");
    if (got.size() < 12 || end == std::string::npos) return r;
    r.status = std::stoi(got.substr(9, 3));
    r.head = got.substr(0, end);
    r.body = got.substr(end + 4);
    return r;
}

struct Gateway {
    explicit Gateway(const std::string& model, const QStringList& extra = {})
        : link(std::filesystem::temp_directory_path() /
               ("projectord-http-" + std::to_string(::getpid()) + "-" + std::to_string(serial++))),
          sim(Simulator::Options{
              PROJECTOR_SIM_PATH, model, link.string(), {"--warmup", "0", "--cooldown", "0"}}),
          http(freePort()) {
        QStringList args{"--port", QString::fromStdString(link.string()), "--model",
                         QString::fromStdString(model)};
        if (!extra.contains("--http")) args << "--http" << QString::number(http);
        for (const QString& a : extra) args << QString(a).replace("PORT", QString::number(http));
        daemon.start(QStringLiteral(PROJECTORD_PATH), args);
        EXPECT_TRUE(logSays("started")) << log;
    }
    // Ended as an administrator ends it: 0, or a sanitizer's report, a crash or a hang.
    ~Gateway() {
        daemon.terminate();
        const bool ended = daemon.waitForFinished(5000);
        if (!ended) daemon.kill();
        daemon.waitForFinished();
        log += daemon.readAllStandardError().toStdString();
        EXPECT_TRUE(ended && daemon.exitStatus() == QProcess::NormalExit && daemon.exitCode() == 0)
            << log;
    }
    bool logSays(const std::string& text, int ms = 5000) {
        return QTest::qWaitFor(
            [&] {
                log += daemon.readAllStandardError().toStdString();
                return log.find(text) != std::string::npos;
            },
            ms);
    }
    Reply get(const std::string& path, const std::string& fields = "") {
        return request(http, "GET", path, "", fields);
    }
    Reply post(const std::string& path, const std::string& body = "",
               const std::string& fields = "") {
        return request(http, "POST", path, body, fields);
    }
    // The status once every query has been answered.
    QJsonObject polled() {
        QJsonObject status;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                status = get("/api/v1/projectors/projector").json();
                for (const QJsonValue q : status.value("queries").toObject())
                    if (q.isNull()) return false;
                return !status.isEmpty();
            },
            8000));
        return status;
    }
    long rssKiB() {
        QFile f(QStringLiteral("/proc/%1/status").arg(daemon.processId()));
        if (!f.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
        return -1;
    }

    static inline int serial = 0;
    std::filesystem::path link;
    Simulator sim;
    int http;
    QProcess daemon;
    std::string log;
};

TEST(ProjectordHttp, EveryEndpointForBothModels) {
    for (const std::string model : {"TR27K", "TR52"}) {
        SCOPED_TRACE(model);
        Gateway g(model, {"--raw", QString::number(freePort())});
        const QJsonArray list = g.get("/api/v1/projectors").json().value("projectors").toArray();
        ASSERT_EQ(list.size(), 1);
        const QJsonObject p = list.first().toObject();
        EXPECT_EQ(p.value("name").toString(), "projector");
        EXPECT_EQ(p.value("model").toString().toStdString(), model);
        EXPECT_EQ(p.value("port").toString().toStdString(), g.link.string());
        EXPECT_TRUE(p.value("raw").isDouble());
        EXPECT_TRUE(p.value("pjlink").isNull());

        QJsonObject status = g.polled();
        EXPECT_TRUE(status.value("up").toBool());
        EXPECT_EQ(status.value("power").toString(), "standby");
        EXPECT_EQ(status.value("input").toString(), "PC1");
        EXPECT_EQ(status.value("lampHours").toInt(), 1234);
        EXPECT_EQ(status.value("pressureHpa").toInt(), 650);
        EXPECT_EQ(status.value("temperatures").toArray(), (QJsonArray{35.0, 38.5, 41.2}));
        EXPECT_TRUE(status.value("mute").isNull());  // FF in stand-by says nothing
        const QJsonObject cr0 = status.value("queries").toObject().value("CR0").toObject();
        EXPECT_EQ(cr0.value("status").toString(), " Stand by");
        EXPECT_EQ(cr0.value("reply").toString(), "80\r");
        EXPECT_TRUE(cr0.value("ok").toBool());
        EXPECT_TRUE(cr0.value("at").toString().endsWith('Z'));
        EXPECT_EQ(status.value("queries")
                      .toObject()
                      .value("CR9")
                      .toObject()
                      .value("reply")
                      .toString()
                      .toStdString(),
                  model + " SIM 1.00\r");

        Reply r = g.post("/api/v1/projectors/projector/press/power-on");
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json().value("sent").toString(), " C 0 0 CR ");
        EXPECT_EQ(r.json().value("display").toString(), " ACK CR ");
        r = g.post("/api/v1/projectors/projector/send", R"({"code": "CR0"})",
                   "Content-Type: application/json\r\n");
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json().value("status").toString(), " Power ON");
        r = g.post("/api/v1/projectors/projector/press/vol-up", R"({"times": 3})");
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json().value("times").toInt(), 3);
        EXPECT_EQ(r.json().value("outcomes").toArray().size(), 3);
        EXPECT_EQ(g.sim.commandCount() >= 9 + 5, true);
        // Each model's own buttons.
        EXPECT_EQ(g.post("/api/v1/projectors/projector/press/wired").status,
                  model == "TR27K" ? 200 : 404);
        EXPECT_EQ(g.post("/api/v1/projectors/projector/press/logo-off").status,
                  model == "TR52" ? 200 : 404);
        const QJsonObject remote = g.get("/api/v1/projectors/projector/remote").json();
        EXPECT_EQ(remote.value("model").toString().toStdString(), model);

        r = g.get("/");
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.head.find("Content-Security-Policy: default-src 'none'; script-src 'self'"),
                  std::string::npos);
        EXPECT_NE(r.body.find("<script src=\"/remote.js\" defer></script>"), std::string::npos);
        EXPECT_EQ(g.get("/remote.js").status, 200);
        r = request(g.http, "HEAD", "/remote.css");
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body.empty());
        EXPECT_EQ(r.head.find("Content-Length: 0"), std::string::npos);
    }
}

TEST(ProjectordHttp, EveryErrorWithItsStatus) {
    Gateway g("TR27K");
    g.polled();
    const std::string press = "/api/v1/projectors/projector/press/";
    const struct {
        std::string method, path, body, fields;
        int status;
        std::string error;
    } cases[] = {
        {"POST", press + "power-on", "{times: 2}", "", 400, "the body is not a JSON object"},
        {"POST", press + "power-on", R"({"times": 2})", "", 400,
         "power-on is not a hold key: times repeats hold keys only"},
        {"POST", "/api/v1/projectors/projector/send", R"({"code": "C00\r"})", "", 400,
         "the code \"C00\\x0D\" holds a character outside printable ASCII"},
        {"GET", "/api/v1/projectors/hall", "", "", 404, "no projector \"hall\""},
        {"POST", press + "self-destruct", "", "", 404,
         "TR27K has no button \"self-destruct\" (projectorctl list names them)"},
        {"GET", "/api/v1/nothing", "", "", 404, "no such resource"},
        {"GET", press + "power-on", "", "", 405, "this resource takes POST"},
        {"PUT", "/api/v1/projectors", "", "", 405, "this resource takes GET, HEAD"},
        {"POST", press + "power-on", std::string(70'000, ' '), "", 413,
         "the body exceeds 65536 bytes"},
        {"POST", press + "power-on", "", "Origin: http://evil.example\r\n", 403,
         "requests from other sites are refused"},
        {"POST", press + "power-on", "", "Sec-Fetch-Site: cross-site\r\n", 403,
         "requests from other sites are refused"},
        {"GET", "/api/v1/projectors", "", "Host: rebound.example\r\n", 403,
         "this port answers to localhost and loopback addresses only"},
        {"POST", "/api/v1/projectors/projector/send", R"({"code": "XYZ"})", "", 502,
         "the projector refused XYZ"},
        {"GET", "/api/v1/projectors/projector/events", "", "", 426, "this resource is a WebSocket"},
    };
    for (const auto& c : cases) {
        // A second Host field stands in for the first where the case gives one.
        std::string fields = c.fields;
        if (fields.starts_with("Host: ")) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, quint16(g.http));
            ASSERT_TRUE(s.waitForConnected(3000));
            s.write(
                ("GET " + c.path + " HTTP/1.1\r\n" + fields + "Connection: close\r\n\r\n").c_str());
            std::string got;
            (void)QTest::qWaitFor(
                [&] {
                    got += s.readAll().toStdString();
                    return s.state() == QAbstractSocket::UnconnectedState;
                },
                3000);
            EXPECT_NE(got.find(" 403 "), std::string::npos) << got;
            EXPECT_NE(got.find(c.error), std::string::npos) << got;
            continue;
        }
        const Reply r = request(g.http, c.method, c.path, c.body, fields);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
        EXPECT_EQ(r.json().value("error").toString().toStdString(), c.error) << c.path;
    }

    g.sim.control("noreply on");
    Reply r = g.post(press + "status");
    EXPECT_EQ(r.status, 504) << r.body;
    EXPECT_EQ(r.json().value("error").toString(),
              "no complete reply to CR0 within its reply window");
    EXPECT_EQ(r.json().value("display").toString(), " X X X X");
    g.sim.control("noreply off");

    g.sim.hangup();
    ASSERT_TRUE(g.logSays("line lost"));
    r = g.post(press + "power-on");
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_TRUE(r.json().value("error").toString().startsWith("the projector's line is down: "))
        << r.body;
    EXPECT_FALSE(g.get("/api/v1/projectors/projector").json().value("up").toBool());
    g.sim.plug();
    ASSERT_TRUE(g.logSays("line back", 8000));
    EXPECT_EQ(g.post(press + "power-on").status, 200);
}

TEST(ProjectordHttp, BeyondLoopbackEveryRequestButMetricsAndThePageNeedsTheToken) {
    QTemporaryDir dir;
    QFile token(dir.filePath("token"));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write("correct-horse-battery-staple\n");
    token.close();
    token.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    Gateway g("TR52", {"--http", "0.0.0.0:PORT", "--http-token-file", dir.filePath("token")});
    EXPECT_TRUE(g.logSays("every request but /metrics with the token")) << g.log;
    Reply r = g.get("/api/v1/projectors");
    EXPECT_EQ(r.status, 401);
    EXPECT_NE(r.head.find("WWW-Authenticate: Bearer"), std::string::npos);
    EXPECT_EQ(g.get("/api/v1/projectors", "Authorization: Bearer wrong-token-here\r\n").status,
              401);
    EXPECT_TRUE(g.logSays("authentication failed: wrong token")) << g.log;
    EXPECT_EQ(g.get("/api/v1/projectors", "Authorization: Bearer correct-horse-battery-staple\r\n")
                  .status,
              200);
    EXPECT_EQ(g.post("/api/v1/projectors/projector/press/power-on").status, 401);
    EXPECT_EQ(g.get("/metrics").status, 200);
    EXPECT_EQ(g.get("/").status, 200);
    // Without a token it would not start at all.
    QProcess refused;
    refused.start(QStringLiteral(PROJECTORD_PATH),
                  {"--port", "/dev/ttyUSB0", "--http", "0.0.0.0:8080"});
    ASSERT_TRUE(refused.waitForFinished(5000));
    EXPECT_EQ(refused.exitCode(), 78);
    EXPECT_NE(refused.readAllStandardError().indexOf(
                  "--http: listens beyond loopback (0.0.0.0) without a password; set http-token"),
              -1);
}

TEST(ProjectordHttp, MetricsPassPromtoolAndAgreeWithTheStatus) {
    Gateway g("TR27K");
    const QJsonObject status = g.polled();
    g.post("/api/v1/projectors/projector/send", R"({"code": "XYZ"})");
    const Reply r = g.get("/metrics");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {"check", "metrics"});
    ASSERT_TRUE(promtool.waitForStarted(5000)) << "promtool (Debian's prometheus) is needed";
    promtool.write(QByteArray::fromStdString(r.body));
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(10'000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().toStdString() << r.body;

    const auto has = [&](const std::string& line) {
        return r.body.find(line + "\n") != std::string::npos;
    };
    EXPECT_TRUE(has("projector_up{projector=\"projector\"} 1"));
    EXPECT_TRUE(has("projector_power_state{projector=\"projector\",state=\"standby\"} 1"));
    EXPECT_TRUE(has("projector_power_state{projector=\"projector\",state=\"on\"} 0"));
    EXPECT_TRUE(has("projector_temperature_warning{projector=\"projector\"} 0"));
    EXPECT_TRUE(has("projector_lamp_seconds{projector=\"projector\"} " +
                    std::to_string(status.value("lampHours").toInt() * 3600)));
    EXPECT_TRUE(has("projector_temperature_celsius{projector=\"projector\",sensor=\"2\"} 38.5"));
    EXPECT_TRUE(has("projector_pressure_hectopascals{projector=\"projector\"} 650"));
    EXPECT_TRUE(has("projector_line_lost_total{projector=\"projector\"} 0"));
    EXPECT_TRUE(has("projector_replies_missing_total{projector=\"projector\"} 0"));
    EXPECT_NE(r.body.find("projector_reply_seconds_bucket{projector=\"projector\",le=\"+Inf\"} "),
              std::string::npos);
    EXPECT_NE(r.body.find("projector_last_poll_timestamp_seconds{projector=\"projector\"} 1"),
              std::string::npos);
}

// A name from the configuration is text from outside: escaped in the labels, and absent
// values stay absent before the first poll.
TEST(ProjectordHttp, MetricsOfAProjectorNotYetAnswered) {
    QTemporaryDir dir;
    QFile conf(dir.filePath("p.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    const int port = freePort();
    conf.write(("http = " + std::to_string(port) +
                "\n[hall]\nport = /nonexistent/tty\nname = Hall \"A\" \\ 2\n")
                   .c_str());
    conf.close();
    QProcess daemon;
    daemon.start(QStringLiteral(PROJECTORD_PATH), {"--config", dir.filePath("p.conf")});
    std::string log;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            log += daemon.readAllStandardError().toStdString();
            return log.find("started") != std::string::npos;
        },
        5000))
        << log;
    const Reply r = request(port, "GET", "/metrics");
    daemon.terminate();
    daemon.waitForFinished(5000);
    EXPECT_NE(r.body.find("projector_info{projector=\"hall\",name=\"Hall \\\"A\\\" \\\\ "
                          "2\",model=\"TR27K\"} 1\n"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("projector_up{projector=\"hall\"} 0\n"), std::string::npos);
    EXPECT_NE(r.body.find("state=\"unknown\"} 1\n"), std::string::npos);
    for (const char* absent : {"projector_lamp_seconds{", "projector_temperature_warning{",
                               "projector_temperature_celsius{", "projector_pressure_hectopascals{",
                               "projector_last_poll_timestamp_seconds{"}) {
        EXPECT_EQ(r.body.find(absent), std::string::npos) << absent;
    }
}

TEST(ProjectordHttp, AFloodOfMalformedRequestsLeavesItServingAndItsMemoryFlat) {
    Gateway g("TR27K");
    g.polled();
    const std::string garbage[] = {
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS hello
        "GET / HTTP/9.9\r\n\r\n",
        "GET\r\n\r\n",
        "POST /api/v1/projectors/projector/send HTTP/1.1\r\nHost: x\r\nContent-Length: "
        "99999999\r\n\r\n",
        "GET /api/v1/projectors HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
        std::string(20'000, 'A'),
        "GET /%00%ff/../.. HTTP/1.1\r\nHost: \x7f\r\n\r\n",
        "POST /api/v1/projectors/projector/press/power-on HTTP/1.1\r\nHost: x\r\nContent-Length: "
        "5\r\n\r\n{\"ti",
    };
    const auto flood = [&](int count) {
        // Within the listening queue's length, so that no connection waits for a second try.
        constexpr int kAtOnce = 32;
        for (int sent = 0; sent < count; sent += kAtOnce) {
            std::vector<std::unique_ptr<QTcpSocket>> sockets;
            for (int i = 0; i < kAtOnce; ++i) {
                auto s = std::make_unique<QTcpSocket>();
                s->connectToHost(QHostAddress::LocalHost, quint16(g.http));
                sockets.push_back(std::move(s));
            }
            for (int i = 0; i < kAtOnce; ++i) {
                if (!sockets[i]->waitForConnected(3000)) continue;
                const std::string& bytes = garbage[(sent + i) % std::size(garbage)];
                sockets[i]->write(bytes.data(), qint64(bytes.size()));
            }
            // Refused at once, or (a request still incomplete) let go by this side.
            (void)QTest::qWaitFor(
                [&] {
                    return std::ranges::all_of(sockets, [](const auto& s) {
                        s->readAll();
                        return s->state() == QAbstractSocket::UnconnectedState;
                    });
                },
                20);
            for (auto& s : sockets) s->abort();
        }
    };
    // The first flood grows the heap to what so many connections at once need (about 3 MiB
    // here); the second must find it all there.
    flood(10'000);
    QTest::qWait(500);
    [[maybe_unused]] const long before = g.rssKiB();
    flood(10'000);
    QTest::qWait(500);
    [[maybe_unused]] const long after = g.rssKiB();
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer's quarantine keeps freed memory a while
    EXPECT_LT(after - before, 512) << before << " KiB before, " << after << " KiB after";
#endif
    const Reply r = g.get("/api/v1/projectors");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(g.post("/api/v1/projectors/projector/press/power-on").status, 200);
}

}  // namespace
