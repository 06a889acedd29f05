#include "fleet/duration.h"
#include "fleet/fleetconfig.h"
#include "fleet/fleetlink.h"
#include "fleet/webconfig.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <crypt.h>

using namespace qeln::fleet;
using std::chrono::milliseconds;
using namespace Qt::StringLiterals;

class TestFleetConfig : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    int files_ = 0;

    // A new file of the temporary folder holding `text`.
    QString writeFile(const QByteArray &text)
    {
        const QString path = dir_.filePath(QStringLiteral("config-%1.yml").arg(++files_));
        QFile file(path);
        if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    void writePem()
    {
        for (const auto &[name, text] : {std::pair{"cert.pem", "-----BEGIN CERTIFICATE-----\n"},
                                         std::pair{"key.pem", "-----BEGIN PRIVATE KEY-----\n"},
                                         std::pair{"plain.txt", "not a certificate\n"}}) {
            QFile file(dir_.filePath(QLatin1String(name)));
            if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0)
                qFatal("cannot write %s", name);
        }
    }

    static QByteArray makeHash(const QByteArray &password, int cost)
    {
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        if (!crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting))
            qFatal("crypt_gensalt_rn failed");
        crypt_data data{};
        const char *hash = crypt_r(password.constData(), setting, &data);
        if (!hash || hash[0] == '*')
            qFatal("crypt_r failed");
        return QByteArray(hash);
    }

private slots:
    void durations_data();
    void durations();
    void links_data();
    void links();
    void listenAddresses_data();
    void listenAddresses();
    void fullConfig();
    void connection_data();
    void connection();
    void jsonConfig();
    void refusals_data();
    void refusals();
    void unreadableFile();
    void serialDeviceThroughSymlink();
    void webConfigRefusals_data();
    void webConfigRefusals();
    void webConfigTls();
    void passwords_data();
    void passwords();
};

void TestFleetConfig::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms"); // -1: refused with `error`
    QTest::addColumn<QString>("error");
    const QString examples = u"use e.g. 500ms, 10s, 1m, 1h or 1m30s"_s;
    QTest::newRow("ms") << u"500ms"_s << 500LL << QString();
    QTest::newRow("s") << u"10s"_s << 10000LL << QString();
    QTest::newRow("m") << u"1m"_s << 60000LL << QString();
    QTest::newRow("h") << u"1h"_s << 3600000LL << QString();
    QTest::newRow("m s") << u"1m30s"_s << 90000LL << QString();
    QTest::newRow("all") << u"1y1w1d1h1m1s1ms"_s << (((365LL + 7 + 1) * 24 + 1) * 3600 + 61) * 1000 + 1 << QString();
    QTest::newRow("s ms") << u"1s500ms"_s << 1500LL << QString();
    QTest::newRow("leading zero") << u"05s"_s << 5000LL << QString();
    QTest::newRow("zero part") << u"0m10s"_s << 10000LL << QString();
    QTest::newRow("zero") << u"0s"_s << -1LL << u"bad duration '0s': must be longer than zero"_s;
    QTest::newRow("zero ms") << u"0ms"_s << -1LL << u"bad duration '0ms': must be longer than zero"_s;
    QTest::newRow("no unit") << u"10"_s << -1LL << u"bad duration '10': no unit ("_s + examples + u")"_s;
    QTest::newRow("unit missing at end") << u"1m30"_s << -1LL << u"bad duration '1m30': no unit ("_s + examples + u")"_s;
    QTest::newRow("negative") << u"-5s"_s << -1LL << u"bad duration '-5s': must not be negative"_s;
    QTest::newRow("plus") << u"+5s"_s << -1LL << u"bad duration '+5s': "_s + examples;
    QTest::newRow("empty") << u""_s << -1LL << u"bad duration '': empty ("_s + examples + u")"_s;
    QTest::newRow("garbage") << u"soon"_s << -1LL << u"bad duration 'soon': "_s + examples;
    QTest::newRow("unknown unit") << u"10sec"_s << -1LL << u"bad duration '10sec': "_s + examples;
    QTest::newRow("fraction") << u"1.5s"_s << -1LL << u"bad duration '1.5s': "_s + examples;
    QTest::newRow("blank inside") << u"1m 30s"_s << -1LL << u"bad duration '1m 30s': "_s + examples;
    QTest::newRow("wrong order") << u"30s1m"_s << -1LL << u"bad duration '30s1m': "_s + examples;
    QTest::newRow("unit twice") << u"1s1s"_s << -1LL << u"bad duration '1s1s': "_s + examples;
    QTest::newRow("overflow") << u"9223372036854775808ms"_s << -1LL << u"bad duration '9223372036854775808ms': too long"_s;
    QTest::newRow("overflow by unit") << u"300000000y"_s << -1LL << u"bad duration '300000000y': too long"_s;
    QTest::newRow("largest") << u"9223372036854775807ms"_s << 9223372036854775807LL << QString();
}

void TestFleetConfig::durations()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    QFETCH(QString, error);
    milliseconds out{-7};
    QString why;
    QCOMPARE(parseDuration(text, out, why), ms >= 0);
    if (ms >= 0) {
        QCOMPARE(out.count(), ms);
        // The printed form reads back to the same duration.
        milliseconds again{};
        QVERIFY(parseDuration(formatDuration(out), again, why));
        QCOMPARE(again, out);
    } else {
        QCOMPARE(why, error);
        QCOMPARE(out.count(), -7);
    }
}

void TestFleetConfig::links_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed"); // "tcp HOST PORT" or "serial DEVICE", else the error
    QTest::newRow("tcp default port") << u"tcp:10.1.2.3"_s << u"tcp 10.1.2.3 502"_s;
    QTest::newRow("tcp port") << u"tcp:plant-7.example:1502"_s << u"tcp plant-7.example 1502"_s;
    QTest::newRow("tcp hex port") << u"tcp:10.0.0.1:0x5DE"_s << u"tcp 10.0.0.1 1502"_s;
    QTest::newRow("v6 bracketed port") << u"tcp:[fd00::7]:1502"_s << u"tcp fd00::7 1502"_s;
    QTest::newRow("v6 bracketed") << u"tcp:[fd00::7]"_s << u"tcp fd00::7 502"_s;
    QTest::newRow("v6 bare") << u"tcp:fd00::7"_s << u"tcp fd00::7 502"_s;
    QTest::newRow("serial") << u"serial:/dev/ttyUSB0"_s << u"serial /dev/ttyUSB0"_s;
    QTest::newRow("no host") << u"tcp:"_s << u"bad link 'tcp:': no host"_s;
    QTest::newRow("no host port") << u"tcp::502"_s << u"bad link 'tcp::502': no host"_s;
    QTest::newRow("empty port") << u"tcp:host:"_s << u"bad link 'tcp:host:': empty port"_s;
    QTest::newRow("port zero") << u"tcp:host:0"_s << u"bad port '0' (1..65535)"_s;
    QTest::newRow("port too big") << u"tcp:host:65536"_s << u"bad port '65536' (1..65535)"_s;
    QTest::newRow("port signed") << u"tcp:host:+502"_s << u"bad port '+502' (1..65535)"_s;
    QTest::newRow("port word") << u"tcp:host:modbus"_s << u"bad port 'modbus' (1..65535)"_s;
    QTest::newRow("after port") << u"tcp:host:502:1"_s
                                << u"bad link 'tcp:host:502:1': ':1' after the port is not part of a link "_s
                                   u"(tcp:HOST[:PORT], an IPv6 address as tcp:[ADDRESS]:PORT)"_s;
    QTest::newRow("missing bracket") << u"tcp:[fd00::7:1502"_s << u"bad link 'tcp:[fd00::7:1502': missing ']'"_s;
    QTest::newRow("after bracket") << u"tcp:[fd00::7]x"_s << u"bad link 'tcp:[fd00::7]x'"_s;
    QTest::newRow("no device") << u"serial:"_s << u"bad link 'serial:': no device"_s;
    QTest::newRow("no scheme") << u"10.1.2.3"_s
                               << u"bad link '10.1.2.3': expected tcp:HOST[:PORT] or serial:DEVICE"_s;
    QTest::newRow("upper case") << u"TCP:10.1.2.3"_s
                                << u"bad link 'TCP:10.1.2.3': expected tcp:HOST[:PORT] or serial:DEVICE"_s;
}

void TestFleetConfig::links()
{
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    FleetLink link;
    QString error;
    if (parseFleetLink(text, link, error))
        QCOMPARE(link.tcp ? QStringLiteral("tcp %1 %2").arg(link.host).arg(link.port)
                          : QStringLiteral("serial %1").arg(link.device),
                 parsed);
    else
        QCOMPARE(error, parsed);
}

void TestFleetConfig::listenAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed"); // the server's text, else the error's reason
    QTest::newRow("v4") << u"127.0.0.1:9782"_s << u"127.0.0.1:9782"_s;
    QTest::newRow("any") << u"0.0.0.0:80"_s << u"0.0.0.0:80"_s;
    QTest::newRow("v6") << u"[::1]:9782"_s << u"[::1]:9782"_s;
    QTest::newRow("v6 written long") << u"[0:0:0:0:0:0:0:1]:9782"_s << u"[::1]:9782"_s;
    QTest::newRow("no port") << u"127.0.0.1"_s << u"no port"_s;
    QTest::newRow("empty port") << u"127.0.0.1:"_s << u"bad port '' (1..65535)"_s;
    QTest::newRow("port zero") << u"127.0.0.1:0"_s << u"bad port '0' (1..65535)"_s;
    QTest::newRow("port too big") << u"127.0.0.1:70000"_s << u"bad port '70000' (1..65535)"_s;
    QTest::newRow("host name") << u"localhost:9782"_s << u"'localhost' is not an IP address"_s;
    QTest::newRow("no address") << u":9782"_s << u"no address"_s;
    QTest::newRow("nothing") << u""_s << u"no port"_s;
    QTest::newRow("v6 bare") << u"::1:9782"_s << u"an IPv6 address goes in brackets"_s;
    QTest::newRow("v4 bracketed") << u"[127.0.0.1]:9782"_s << u"only an IPv6 address goes in brackets"_s;
    QTest::newRow("bad octet") << u"127.0.0.256:9782"_s << u"'127.0.0.256' is not an IP address"_s;
    QTest::newRow("scoped") << u"[fe80::1%eth0]:9782"_s << u"'fe80::1%eth0' is not an IP address"_s;
}

void TestFleetConfig::listenAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    ListenAddress listen;
    QString error;
    if (parseListenAddress(text, listen, error)) {
        QCOMPARE(listen.toString(), parsed);
    } else {
        QCOMPARE(error, QStringLiteral("bad listen address '%1': %2 (expected ADDRESS:PORT, e.g. "
                                       "127.0.0.1:9782 or [::1]:9782)")
                            .arg(text, parsed));
    }
}

void TestFleetConfig::fullConfig()
{
    const QString path = writeFile("# the north sites\n"
                                   "listen: 0.0.0.0:9100\n"
                                   "defaults: {interval: 15s, timeout: 3s}\n"
                                   "controllers:\n"
                                   "  - name: site-0001\n"
                                   "    link: tcp:10.1.2.3\n"
                                   "    interval: 5s\n"
                                   "    timeout: 500ms\n"
                                   "    labels: {region: north, rack: \"7\"}\n"
                                   "  - name: 북쪽 현장\n"
                                   "    link: serial:/dev/ttyUSB0\n"
                                   "  - {name: site-0003, link: \"tcp:[fd00::3]:1502\", interval: 2m, timeout: 1m}\n"
                                   "  - name: site-0004\n"
                                   "    link: serial:/dev/ttyUSB1\n");
    const ReadResult<FleetConfig> read = readConfig(path);
    QVERIFY2(read, qPrintable(read.error));
    const FleetConfig &c = *read.value;
    QCOMPARE(c.listen.toString(), QStringLiteral("0.0.0.0:9100"));
    QCOMPARE(c.defaultInterval, milliseconds(15000));
    QCOMPARE(c.defaultTimeout, milliseconds(3000));
    QCOMPARE(c.controllers.size(), std::size_t(4));
    const ControllerConfig &a = c.controllers[0];
    QCOMPARE(a.name, QStringLiteral("site-0001"));
    QCOMPARE(a.link, (FleetLink{true, QStringLiteral("10.1.2.3"), 502, {}}));
    QCOMPARE(a.interval, milliseconds(5000));
    QCOMPARE(a.timeout, milliseconds(500));
    QCOMPARE(a.labels, (QMap<QString, QString>{{QStringLiteral("region"), QStringLiteral("north")},
                                                {QStringLiteral("rack"), QStringLiteral("7")}}));
    QCOMPARE(a.line, 5);
    const ControllerConfig &b = c.controllers[1];
    QCOMPARE(b.name, QString::fromUtf8("북쪽 현장"));
    QCOMPARE(b.link, (FleetLink{false, {}, 502, QStringLiteral("/dev/ttyUSB0")}));
    QCOMPARE(b.interval, milliseconds(15000)); // from the defaults
    QCOMPARE(b.timeout, milliseconds(3000));
    QVERIFY(b.labels.isEmpty());
    QCOMPARE(c.controllers[2].link, (FleetLink{true, QStringLiteral("fd00::3"), 1502, {}}));
    QCOMPARE(c.controllers[2].timeout, milliseconds(60000));
    QCOMPARE(c.controllers[2].line, 12);
    QVERIFY(!c.controllers[2].sameSettings(c.controllers[3]));
    ControllerConfig moved = c.controllers[3];
    moved.line = 40;
    QVERIFY(moved.sameSettings(c.controllers[3]));
    // Labels only name the info series: a reload keeps the poller for them.
    moved.labels.insert(QStringLiteral("region"), QStringLiteral("south"));
    QVERIFY(moved.sameSettings(c.controllers[3]));
    moved.connection = Connection::Persistent;
    QVERIFY(!moved.sameSettings(c.controllers[3]));

    // Nothing but the list: every default.
    const ReadResult<FleetConfig> bare = readConfig(writeFile("controllers: [{name: a, link: tcp:h}]\n"));
    QVERIFY2(bare, qPrintable(bare.error));
    QCOMPARE(bare.value->listen.toString(), QStringLiteral("127.0.0.1:9782"));
    QCOMPARE(bare.value->defaultInterval, milliseconds(10000));
    QCOMPARE(bare.value->defaultTimeout, milliseconds(2000));
    QCOMPARE(bare.value->controllers.front().connection, Connection::PerPoll);
}

void TestFleetConfig::connection_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<int>>("expected"); // Connection of each controller
    const QByteArray two = "  - {name: a, link: tcp:h1}\n  - {name: b, link: tcp:h2, connection: persistent}\n";
    QTest::newRow("per poll unless set") << "controllers:\n" + two
                                         << QList<int>{int(Connection::PerPoll), int(Connection::Persistent)};
    QTest::newRow("from the defaults") << QByteArray("defaults: {connection: persistent}\ncontrollers:\n"
                                                     "  - {name: a, link: tcp:h1}\n"
                                                     "  - {name: b, link: tcp:h2, connection: per_poll}\n")
                                       << QList<int>{int(Connection::Persistent), int(Connection::PerPoll)};
}

void TestFleetConfig::connection()
{
    QFETCH(QByteArray, text);
    QFETCH(QList<int>, expected);
    const ReadResult<FleetConfig> read = readConfig(writeFile(text));
    QVERIFY2(read, qPrintable(read.error));
    QList<int> got;
    for (const ControllerConfig &c : read.value->controllers)
        got << int(c.connection);
    QCOMPARE(got, expected);
}

void TestFleetConfig::jsonConfig()
{
    const QString path = writeFile("{\n"
                                   "  \"listen\": \"[::1]:9782\",\n"
                                   "  \"defaults\": {\"interval\": \"1m\", \"timeout\": \"10s\"},\n"
                                   "  \"controllers\": [\n"
                                   "    {\"name\": \"a\", \"link\": \"tcp:127.0.0.1:1502\"},\n"
                                   "    {\"name\": \"b\", \"link\": \"tcp:127.0.0.1:1503\",\n"
                                   "     \"labels\": {\"site_kind\": \"hub\"}}\n"
                                   "  ]\n"
                                   "}\n");
    const ReadResult<FleetConfig> read = readConfig(path);
    QVERIFY2(read, qPrintable(read.error));
    QCOMPARE(read.value->listen.toString(), QStringLiteral("[::1]:9782"));
    QCOMPARE(read.value->controllers.size(), std::size_t(2));
    QCOMPARE(read.value->controllers[1].link.port, quint16(1503));
    QCOMPARE(read.value->controllers[1].interval, milliseconds(60000));
    QCOMPARE(read.value->controllers[1].labels.value(QStringLiteral("site_kind")), QStringLiteral("hub"));

    // A JSON file's faults carry their lines as well.
    const ReadResult<FleetConfig> bad = readConfig(writeFile("{\"controllers\": [\n"
                                                             "  {\"name\": \"a\", \"link\": \"tcp:h\"},\n"
                                                             "  {\"name\": \"a\", \"link\": \"tcp:h\"}]}\n"));
    QVERIFY(!bad);
    QVERIFY2(bad.error.endsWith(QLatin1String(":3: controller name 'a' is given twice (first on line 2)")),
             qPrintable(bad.error));
}

void TestFleetConfig::refusals_data()
{
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<QString>("error"); // after "FILE:"
    const QByteArray head = "controllers:\n";
    QTest::newRow("duplicate name") << head + "  - name: a\n    link: tcp:h1\n  - name: b\n    link: tcp:h2\n"
                                              "  - link: tcp:h3\n    name: a\n"
                                    << u"7: controller name 'a' is given twice (first on line 2)"_s;
    QTest::newRow("one serial device twice")
        << head + "  - name: a\n    link: serial:/dev/ttyUSB0\n  - name: b\n    link: tcp:h\n"
                  "  - name: c\n    link: serial:/dev/../dev/ttyUSB0\n"
        << "7: controller 'c': serial device '/dev/../dev/ttyUSB0' is already used by controller 'a' (line 3); "
           "one controller per serial device";
    QTest::newRow("bad link") << head + "  - name: a\n    link: tcp:h:99999\n" << u"3: bad port '99999' (1..65535)"_s;
    QTest::newRow("link scheme") << head + "  - name: a\n    link: modbus://h\n"
                                 << u"3: bad link 'modbus://h': expected tcp:HOST[:PORT] or serial:DEVICE"_s;
    QTest::newRow("bad interval") << head + "  - name: a\n    link: tcp:h\n    interval: 10\n"
                                  << u"4: interval: bad duration '10': no unit (use e.g. 500ms, 10s, 1m, 1h or 1m30s)"_s;
    QTest::newRow("zero timeout") << head + "  - name: a\n    link: tcp:h\n    timeout: 0s\n"
                                  << u"4: timeout: bad duration '0s': must be longer than zero"_s;
    QTest::newRow("negative default") << "defaults:\n  interval: -10s\n" + head
                                      << u"2: interval: bad duration '-10s': must not be negative"_s;
    QTest::newRow("timeout equals interval")
        << head + "  - name: a\n    link: tcp:h\n    interval: 2s\n"
        << u"4: controller 'a': timeout 2s is not shorter than the interval 2s: a poll must end before the next "_s
           u"one starts"_s;
    QTest::newRow("timeout longer")
        << head + "  - name: a\n    link: tcp:h\n    timeout: 1m\n    interval: 30s\n"
        << u"4: controller 'a': timeout 1m is not shorter than the interval 30s: a poll must end before the next "_s
           u"one starts"_s;
    QTest::newRow("defaults timeout") << "defaults:\n  interval: 1s\n  timeout: 1s500ms\n" + head
                                      << u"3: defaults: timeout 1s500ms is not shorter than the interval 1s: a poll "_s
                                         u"must end before the next one starts"_s;
    QTest::newRow("unknown top key") << "listen: 127.0.0.1:9782\nscrape_interval: 5s\n" + head
                                     << u"2: unknown key 'scrape_interval' in the config (known: listen, defaults, "_s
                                        u"controllers, controller_files)"_s;
    QTest::newRow("unknown default") << "defaults: {interval: 10s, retries: 3}\n" + head
                                     << u"1: unknown key 'retries' in defaults (known: interval, timeout, connection)"_s;
    QTest::newRow("unknown controller key")
        << head + "  - name: a\n    link: tcp:h\n    lables: {x: y}\n"
        << u"4: unknown key 'lables' in controller entry (known: name, link, interval, timeout, connection, labels)"_s;
    QTest::newRow("key twice") << head + "  - name: a\n    link: tcp:h1\n    link: tcp:h2\n"
                               << u"4: 'link' is given twice in controller entry (first on line 3)"_s;
    QTest::newRow("missing name") << head + "  - link: tcp:h\n" << u"2: controller entry has no name"_s;
    QTest::newRow("missing link") << head + "  - name: a\n    interval: 5s\n" << u"2: controller 'a' has no link"_s;
    QTest::newRow("null name") << head + "  - name:\n    link: tcp:h\n" << u"2: 'name' has no value"_s;
    QTest::newRow("blank name") << head + "  - name: \"  \"\n    link: tcp:h\n" << u"2: empty controller name"_s;
    QTest::newRow("control in name") << head + "  - name: \"a\\tb\"\n    link: tcp:h\n"
                                     << u"2: controller name 'a\tb' holds a control character"_s;
    QTest::newRow("name is a list") << head + "  - name: [a, b]\n    link: tcp:h\n"
                                    << u"2: 'name' must be a single value, not a list or a map"_s;
    QTest::newRow("entry is text") << head + "  - site-1\n" << u"2: controller entry must be a map of keys and values"_s;
    QTest::newRow("empty entry") << head + "  -\n  - name: a\n" << u"2: empty controller entry: it needs a name and a link"_s;
    QTest::newRow("empty last entry") << head + "  - {name: a, link: tcp:h}\n  -\n\n# more to come\n"
                                      << u"3: empty controller entry: it needs a name and a link"_s;
    QTest::newRow("null entry") << head + "  - {name: a, link: tcp:h}\n  - ~\n"
                                << u"3: empty controller entry: it needs a name and a link"_s;
    QTest::newRow("controllers a map") << QByteArray("controllers:\n  a: tcp:h\n")
                                       << u"1: 'controllers' must be a list of entries"_s;
    QTest::newRow("no controllers") << QByteArray("listen: 127.0.0.1:9782\n") << u"1: no 'controllers' list"_s;
    QTest::newRow("empty file") << QByteArray() << u"1: no 'controllers' list"_s;
    // A fleet of none would drop every series and report success.
    QTest::newRow("empty list") << QByteArray("controllers: []\n") << u"1: 'controllers' lists no controller"_s;
    QTest::newRow("null list") << QByteArray("listen: 127.0.0.1:9782\ncontrollers:\n")
                               << u"2: 'controllers' lists no controller"_s;
    QTest::newRow("file patterns not a list") << QByteArray("controller_files: inventory/*.json\n")
                                              << u"1: 'controller_files' must be a list of file patterns"_s;
    QTest::newRow("empty file pattern") << QByteArray("controller_files:\n  - \"\"\n")
                                        << u"2: an inventory file pattern must be a non-empty text"_s;
    QTest::newRow("bad connection") << head + "  - name: a\n    link: tcp:h\n    connection: pooled\n"
                                    << u"4: connection: 'pooled' is neither per_poll nor persistent"_s;
    QTest::newRow("label digit first") << head + "  - name: a\n    link: tcp:h\n    labels:\n      1st: x\n"
                                       << u"5: label name '1st' is not a Prometheus label name ([a-zA-Z_][a-zA-Z0-9_]*)"_s;
    QTest::newRow("label dash") << head + "  - name: a\n    link: tcp:h\n    labels: {site-kind: x}\n"
                                << u"4: label name 'site-kind' is not a Prometheus label name ([a-zA-Z_][a-zA-Z0-9_]*)"_s;
    QTest::newRow("label reserved") << head + "  - name: a\n    link: tcp:h\n    labels: {model: x}\n"
                                    << u"4: label name 'model' is set by serve itself"_s;
    QTest::newRow("label controller") << head + "  - name: a\n    link: tcp:h\n    labels: {controller: x}\n"
                                      << u"4: label name 'controller' is set by serve itself"_s;
    QTest::newRow("label dunder") << head + "  - name: a\n    link: tcp:h\n    labels: {__name__: x}\n"
                                  << u"4: label name '__name__' starts with '__', which Prometheus keeps for itself"_s;
    QTest::newRow("label no value") << head + "  - name: a\n    link: tcp:h\n    labels: {region: }\n"
                                    << u"4: 'region' has no value"_s;
    QTest::newRow("labels a list") << head + "  - name: a\n    link: tcp:h\n    labels: [north]\n"
                                   << u"4: labels must be a map of keys and values"_s;
    QTest::newRow("bad listen") << "listen: localhost:9782\n" + head
                                << u"1: bad listen address 'localhost:9782': 'localhost' is not an IP address "_s
                                   u"(expected ADDRESS:PORT, e.g. 127.0.0.1:9782 or [::1]:9782)"_s;
    QTest::newRow("syntax") << head + "  - name: a\n    link: [tcp:h\n"
                            << u"4: not valid YAML: end of sequence flow not found"_s;
    QTest::newRow("tab indent") << head + "  - name: a\n\tlink: tcp:h\n" << u"3: not valid YAML: illegal tab when looking for indentation"_s;
    QTest::newRow("two documents") << head + "  - {name: a, link: tcp:h}\n---\n" + head
                                   << "4: a second YAML document; the file holds one";
    QTest::newRow("not utf-8") << head + "  - name: \"caf\xe9\"\n    link: tcp:h\n" << u"2: 'name' is not valid UTF-8 text"_s;
    QTest::newRow("top is a list") << QByteArray("- name: a\n") << u"1: the config must be a map of keys and values"_s;
}

void TestFleetConfig::refusals()
{
    QFETCH(QByteArray, yaml);
    QFETCH(QString, error);
    const QString path = writeFile(yaml);
    const ReadResult<FleetConfig> read = readConfig(path);
    QVERIFY(!read.value);
    QCOMPARE(read.error, path + QLatin1Char(':') + error);
}

void TestFleetConfig::unreadableFile()
{
    const QString missing = dir_.filePath(QStringLiteral("no-such.yml"));
    ReadResult<FleetConfig> read = readConfig(missing);
    QVERIFY(!read);
    QCOMPARE(read.error, missing + QStringLiteral(":1: cannot read the file: No such file or directory"));

    read = readConfig(dir_.path());
    QVERIFY(!read);
    QVERIFY2(read.error.startsWith(dir_.path() + QStringLiteral(":1: cannot read the file: ")), qPrintable(read.error));

    const ReadResult<WebConfig> web = readWebConfig(missing);
    QVERIFY(!web);
    QCOMPARE(web.error, missing + QStringLiteral(":1: cannot read the file: No such file or directory"));
}

void TestFleetConfig::serialDeviceThroughSymlink()
{
    // A by-id link and the node it points to are one device.
    const QString device = writeFile("");
    const QString link = dir_.filePath(QStringLiteral("usb-plant-if00"));
    QVERIFY(QFile::link(device, link));
    const QString path = writeFile(QStringLiteral("controllers:\n"
                                                  "  - {name: a, link: \"serial:%1\"}\n"
                                                  "  - {name: b, link: \"serial:%2\"}\n")
                                       .arg(device, link)
                                       .toUtf8());
    const ReadResult<FleetConfig> read = readConfig(path);
    QVERIFY(!read);
    QCOMPARE(read.error, QStringLiteral("%1:3: controller 'b': serial device '%2' is already used by controller "
                                        "'a' (line 2); one controller per serial device")
                             .arg(path, link));
}

void TestFleetConfig::webConfigRefusals_data()
{
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<QString>("error"); // after "FILE:"
    const QByteArray hash = "$2b$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy";
    // The files beside the config: cert.pem and key.pem hold PEM blocks, plain.txt none.
    QTest::newRow("tls without key") << "tls_server_config:\n  cert_file: cert.pem\nbasic_auth_users:\n  ops: " + hash
            + "\n"
                                     << u"1: tls_server_config needs both cert_file and key_file"_s;
    QTest::newRow("tls missing file") << QByteArray("tls_server_config:\n  cert_file: cert.pem\n  key_file: nokey.pem\n")
                                      << u"3: key_file '%1/nokey.pem' cannot be read: No such file or directory"_s;
    QTest::newRow("tls not pem") << QByteArray("tls_server_config:\n  cert_file: plain.txt\n  key_file: key.pem\n")
                                 << u"2: cert_file '%1/plain.txt' holds no PEM block"_s;
    QTest::newRow("tls version") << QByteArray("tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n"
                                               "  min_version: TLS14\n")
                                 << u"4: min_version 'TLS14' is none of TLS10, TLS11, TLS12, TLS13"_s;
    QTest::newRow("client certs") << QByteArray("tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n"
                                                "  client_auth_type: RequireAndVerifyClientCert\n")
                                  << u"4: unknown key 'client_auth_type' in tls_server_config (known: cert_file, "
                                     "key_file, min_version)"_s;
    QTest::newRow("http") << "basic_auth_users:\n  ops: " + hash + "\nhttp_server_config: {http2: false}\n"
                          << u"3: 'http_server_config' is not supported: only basic_auth_users and tls_server_config "
                             "are read"_s;
    // crypt takes these and then matches no password: every scrape would be refused.
    for (const char *cost : {"03", "32", "99", "00"}) {
        QByteArray costly = hash;
        costly.replace(4, 2, cost);
        QTest::newRow(cost) << "basic_auth_users:\n  ops: " + hash + "\n  ci: " + costly + "\n"
                            << u"3: the bcrypt cost of user 'ci' is %1, outside 04..31: no password would ever "
                               "match it"_s.arg(QLatin1String(cost));
    }
    QTest::newRow("plain password") << QByteArray("basic_auth_users:\n  ops: secret\n")
                                    << "2: the password of user 'ops' is not a bcrypt hash ($2b$...; make one with "
                                       "htpasswd -nbBC 10 USER PASSWORD)";
    QTest::newRow("other hash") << QByteArray("basic_auth_users:\n  ops: $6$salt$abcdefgh\n")
                                << "2: the password of user 'ops' is not a bcrypt hash ($2b$...; make one with "
                                   "htpasswd -nbBC 10 USER PASSWORD)";
    QTest::newRow("short bcrypt") << "basic_auth_users:\n  ops: " + hash.chopped(1) + "\n"
                                  << "2: the password of user 'ops' is not a bcrypt hash ($2b$...; make one with "
                                     "htpasswd -nbBC 10 USER PASSWORD)";
    QTest::newRow("user twice") << "basic_auth_users:\n  ops: " + hash + "\n  ops: " + hash + "\n"
                                << u"3: 'ops' is given twice in basic_auth_users (first on line 2)"_s;
    QTest::newRow("colon in user") << "basic_auth_users:\n  ops: " + hash + "\n  \"ops:night\": " + hash + "\n"
                                   << u"3: user name 'ops:night' cannot be sent by basic authentication (empty or "
                                      "holding ':')"_s;
    QTest::newRow("no users") << QByteArray("basic_auth_users: {}\n") << u"1: basic_auth_users lists no user"_s;
    QTest::newRow("null users") << QByteArray("basic_auth_users:\n") << u"1: basic_auth_users lists no user"_s;
    QTest::newRow("empty file") << QByteArray()
                                << u"1: neither basic_auth_users nor tls_server_config: the web config sets nothing"_s;
    QTest::newRow("users a list") << "basic_auth_users:\n  - " + hash + "\n"
                                  << u"1: basic_auth_users must be a map of keys and values"_s;
    QTest::newRow("syntax") << QByteArray("basic_auth_users: {ops: x\n") << u"2: not valid YAML: end of map flow not found"_s;
}

void TestFleetConfig::webConfigRefusals()
{
    QFETCH(QByteArray, yaml);
    QFETCH(QString, error);
    const QString path = writeFile(yaml);
    writePem();
    const ReadResult<WebConfig> read = readWebConfig(path);
    QVERIFY(!read.value);
    QCOMPARE(read.error, path + QLatin1Char(':') + QString(error).replace(u"%1"_s, dir_.path()));
}

void TestFleetConfig::webConfigTls()
{
    writePem();
    const QString other = dir_.filePath(QStringLiteral("keys/key.pem"));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("keys")));
    QVERIFY(QFile::copy(dir_.filePath(QStringLiteral("key.pem")), other));
    const ReadResult<WebConfig> read = readWebConfig(writeFile("tls_server_config:\n  cert_file: cert.pem\n  key_file: "
                                                               + other.toUtf8() + "\n  min_version: TLS13\n"));
    QVERIFY2(read, qPrintable(read.error));
    QVERIFY(read.value->users.isEmpty());
    QCOMPARE(read.value->tls, (TlsConfig{dir_.filePath(QStringLiteral("cert.pem")), other, 13}));
}

void TestFleetConfig::passwords_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("matches");
    QTest::newRow("right") << QByteArray("s3cret pass") << true;
    QTest::newRow("wrong") << QByteArray("s3cret pasS") << false;
    QTest::newRow("prefix") << QByteArray("s3cret") << false;
    QTest::newRow("longer") << QByteArray("s3cret pass!") << false;
    QTest::newRow("empty") << QByteArray() << false;
    // crypt would stop at the NUL and see the right password.
    QTest::newRow("nul then more") << QByteArray("s3cret pass\0x", 13) << false;
}

void TestFleetConfig::passwords()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, matches);
    static const QByteArray hash = makeHash("s3cret pass", 5);
    static const QByteArray hashCost4 = makeHash("s3cret pass", 4);
    QVERIFY(hash.startsWith("$2b$05$"));
    QCOMPARE(checkPassword(hash, password), matches);
    QCOMPARE(checkPassword(hashCost4, password), matches);

    // Through a web config file that holds the hash.
    const ReadResult<WebConfig> read =
        readWebConfig(writeFile("basic_auth_users:\n  ops: " + hash + "\n  \"viewer\": '" + makeHash("other", 4) + "'\n"));
    QVERIFY2(read, qPrintable(read.error));
    QCOMPARE(read.value->users.size(), 2);
    QCOMPARE(read.value->users.value(QStringLiteral("ops")), hash);
    QCOMPARE(checkUser(*read.value, QStringLiteral("ops"), password), matches);
    QVERIFY(!checkUser(*read.value, QStringLiteral("viewer"), password));
    QVERIFY(!checkUser(*read.value, QStringLiteral("nobody"), password));
    QVERIFY(!checkUser(*read.value, QStringLiteral("OPS"), password));
    // A hash crypt cannot use matches nothing, not even its own text.
    QVERIFY(!checkPassword("$2b$05$", password));
    QVERIFY(!checkPassword(QByteArray(), password));
    QVERIFY(!checkPassword("*0", "*0"));
}

QTEST_GUILESS_MAIN(TestFleetConfig)
#include "tst_fleetconfig.moc"
