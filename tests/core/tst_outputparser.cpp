#include "CommandResult.h"
#include "MirvoError.h"
#include "OutputParser.h"

#include <QJsonDocument>
#include <QtTest>

using namespace mirvo;
using namespace Qt::Literals::StringLiterals;

namespace {

enum class Reading {
    Objects,
    Error,
    GoIOSError,
    Account,
    Version,
    Progress,
    Transfer,
    Sanitized,
    Friendly,
    FriendlyGoIOS
};

const QString none = u"<none>"_s;
const QString rejected =
    u"Apple отклонила запрос IPATool. Выйдите из Apple ID, войдите снова и повторите попытку."_s;
const QString trustDevice =
    u"Разблокируйте iPhone, подтвердите «Доверять этому компьютеру» и подключите его заново."_s;
const QString appMissing =
    u"Apple не вернула приложение. Проверьте ID, регион аккаунта и доступность повторной загрузки."_s;
const QString unplugged = u"iPhone отключён. Подключите его кабелем и повторите попытку."_s;
#ifdef Q_OS_LINUX
const QString usbmuxdDown =
    u"Служба usbmuxd не запущена. Установите пакет usbmuxd и подключите iPhone заново."_s;
#else
const QString usbmuxdDown = u"<the text itself>"_s;
#endif
// The IPA's path, which the go-ios readings are told to ignore.
const QString ipaPath = u"/Users/jane/trust me, license.ipa"_s;

// What the parser reads from `text`, written out: objects in compact JSON one after another, a fraction as
// a number, a transfer as "<completed>/<total>" bytes, and `none` when it reads nothing.
QString read(Reading reading, const QString& text)
{
    switch (reading) {
    case Reading::Objects: {
        QByteArray found;
        for (const QJsonObject& object : OutputParser::objects(text))
            found += QJsonDocument(object).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(found);
    }
    case Reading::Error:
        return OutputParser::error(text).value_or(none);
    case Reading::GoIOSError:
        return OutputParser::goIOSError(text).value_or(none);
    case Reading::Account:
        return OutputParser::account(text).value_or(none);
    case Reading::Version:
        return OutputParser::versionString(text).value_or(none);
    case Reading::Progress: {
        const std::optional<double> fraction = OutputParser::progress(text);
        return fraction ? QString::number(*fraction) : none;
    }
    case Reading::Transfer: {
        const std::optional<TransferProgress> bytes = OutputParser::transferProgress(text);
        return bytes ? u"%1/%2"_s.arg(bytes->completedBytes).arg(bytes->totalBytes) : none;
    }
    case Reading::Sanitized:
        return OutputParser::sanitize(text);
    case Reading::FriendlyGoIOS: {
        const QString friendly = OutputParser::friendlyGoIOSError(text, {ipaPath});
        return friendly == text ? u"<the text itself>"_s : friendly;
    }
    case Reading::Friendly:
        break;
    }
    return OutputParser::friendlyError(text);
}

} // namespace

class tst_OutputParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readings_data()
    {
        QTest::addColumn<Reading>("reading");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, Reading reading, const QString& text, const QString& expected) {
            QTest::newRow(name) << reading << text << expected;
        };
        using enum Reading;

        row("objects: log prefixes", Objects,
            u"2026-07-10 12:00:00 INFO {\"a\":1}\n[ipatool] {\"b\":\"x\"}"_s, u"{\"a\":1}{\"b\":\"x\"}"_s);
        row("objects: broken line skipped", Objects, u"{\"a\":1}\n{\"broken\":\n{\"c\":3}"_s,
            u"{\"a\":1}{\"c\":3}"_s);
        row("objects: every line separator", Objects,
            u"{\"a\":1}\r\n{\"b\":2}\r{\"c\":3}\u2028{\"d\":4}\u2029{\"e\":5}\u0085{\"f\":6}\v{\"g\":7}\f{}"_s,
            u"{\"a\":1}{\"b\":2}{\"c\":3}{\"d\":4}{\"e\":5}{\"f\":6}{\"g\":7}{}"_s);
        row("objects: array skipped", Objects, u"[{\"a\":1}]"_s, {});
        row("error: the last one", Error, u"{\"error\":\"first\"}\n{\"error\":\"second\"}"_s, u"second"_s);
        row("error: number passed over", Error, u"{\"error\":\"text\"}\n{\"error\":42}"_s, u"text"_s);
        row("error: empty string counts", Error, u"{\"error\":\"a\"}\n{\"error\":\"\"}"_s, u""_s);
        const QString agentWarning =
            uR"({"time":"2026-07-10T12:00:00Z","level":"WARN","msg":"go-ios agent is not running."})"_s;
        row("go-ios error: err of the last ERROR line", GoIOSError, agentWarning + uR"(
{"level":"ERROR","msg":"Device not found: X","err":"first"}
{"time":"…","level":"ERROR","msg":"failed writing","err":"open /a.ipa: no such file or directory"}
{"level":"INFO","msg":"after","err":"not an error"})"_s,
            u"open /a.ipa: no such file or directory"_s);
        row("go-ios error: msg without err", GoIOSError, uR"({"level":"ERROR","msg":"failed","err":""})"_s,
            u"failed"_s);
        row("go-ios error: go-ios 1.0 levels", GoIOSError,
            uR"({"err":"old","level":"error","msg":"m"})"_s + u'\n' + uR"({"level":"fatal","msg":"older"})"_s,
            u"older"_s);
        row("go-ios error: ipatool's error line is none", GoIOSError,
            uR"({"level":"error","error":"app not found","success":false})"_s, none);
        row("go-ios error: warnings only", GoIOSError, agentWarning, none);
        row("account: later failure passed over", Account,
            u"{\"email\":\"jane@example.com\",\"success\":true}\n{\"email\":\"x@example.com\",\"success\":false}"_s,
            u"jane@example.com"_s);
        row("account: last success without email", Account,
            u"{\"email\":\"old@example.com\",\"success\":true}\n{\"success\":true}"_s, none);
        row("account: success must be boolean", Account,
            u"{\"email\":\"jane@example.com\",\"success\":\"true\"}"_s, none);
        row("version: ipatool", Version, u"ipatool version 2.3.1\n"_s, u"2.3.1"_s);
        row("version: last json, trimmed", Version, u"{\"version\":\"1.0\"}\n{\"version\":\"\\n 1.3.2 \"}"_s,
            u"1.3.2"_s);
        row("version: go-ios v1.0.69 kept", Version, u"{\"version\":\"v1.0.69\"}"_s, u"v1.0.69"_s);
        row("version: blank json falls to text", Version, u"{\"version\":\"  \"}\nipatool version 2.3.1"_s,
            u"2.3.1"_s);
        row("version: suffix", Version, u"v2.3.2-beta.1+abc done"_s, u"2.3.2-beta.1"_s);
        row("version: single number", Version, u"ipatool version 3"_s, none);

        row("progress: 1 is whole", Progress, u"{\"progress\":1}"_s, u"1"_s);
        row("progress: percentage before percentComplete", Progress,
            u"{\"percentComplete\":60,\"percentage\":25}"_s, u"0.25"_s);
        row("progress: 150 falls to next key", Progress, u"{\"progress\":150,\"percent\":40}"_s, u"0.4"_s);
        row("progress: 150 falls to percentage search", Progress, u"{\"progress\":150}\rdownloading 30% |"_s,
            u"0.3"_s);
        row("progress: text value ignored", Progress, u"{\"progress\":\"50\"}"_s, none);
        row("progress: last object with a value", Progress,
            u"{\"progress\":0.2}\n{\"progress\":0.7}\n{\"msg\":\"x\"}"_s, u"0.7"_s);
        row("progress: first percentage only", Progress, u"downloading 12.5% ... 47%"_s, u"0.125"_s);
        row("progress: only 250 percent", Progress, u"done 250%"_s, none);
        // go-ios says nothing but these lines until the app has reached the phone.
        const QString installing =
            uR"({"time":"2026-07-10T12:00:01+02:00","level":"INFO","msg":"installing","appPath":"/Users/jane/50% off.ipa","device":"00008110-000A1B2C3D4E801E"})"_s;
        row("progress: go-ios before its first percentage", Progress,
            agentWarning + u'\n' + installing + u'\n', none);
        row("progress: a cut JSON line", Progress, installing.left(installing.indexOf(u"off"_s)), none);
        row("progress: go-ios's first percentage", Progress, installing + uR"(
{"time":"…","level":"INFO","msg":"installing","module":"go-ios/zipconduit","status":"CreatingStagingDirectory","percentComplete":5})"_s,
            u"0.05"_s);
        row("progress: text before an object counts", Progress, u"downloading 12% {\"level\":\"info\"}"_s,
            u"0.12"_s);
        row("progress: a percentage after an object's line", Progress, installing + u"\rdownloading 30% |"_s,
            u"0.3"_s);

        row("transfer: 3.5MB / 10MB", Transfer, u"3.5MB / 10MB"_s, u"3500000/10000000"_s);
        row("transfer: 1,5GiB/2GiB", Transfer, u"1,5GiB/2GiB"_s, u"1610612736/2147483648"_s);
        row("transfer: 120/100kb takes the total unit, capped", Transfer, u"120/100kb"_s, u"100000/100000"_s);
        row("transfer: 5/0MB", Transfer, u"5/0MB"_s, none);
        row("transfer: total unit required", Transfer, u"5MB/10"_s, none);
        row("transfer: ipatool's bar", Transfer, u"\rdownloading  12% |████      | (12/100 MB, 5.2 MB/s) "_s,
            u"12000000/100000000"_s);
        row("transfer: ipatool's bar, mixed units", Transfer, u"| (512 kB/100 MB, 5.2 MB/s) "_s,
            u"512000/100000000"_s);
        row("transfer: a rate is no total", Transfer, u"(5.2 MB/s)"_s, none);
        row("transfer: a word after the number is no unit", Transfer, u"5 bits/10 MB"_s, none);
        row("transfer: last match", Transfer, u"1MB/10MB then 2MB/10MB"_s, u"2000000/10000000"_s);
        row("transfer: byte words, any case", Transfer, u"7Bytes/10B"_s, u"7/10"_s);
        row("transfer: exabytes", Transfer, u"1EB/9EB"_s, u"1000000000000000000/9000000000000000000"_s);
        row("transfer: whole bytes", Transfer, u"0.5b/3b"_s, u"0/3"_s);
        row("transfer: bare ib is no unit", Transfer, u"1/2ib"_s, none);
        row("transfer: total of 2^63 overflows", Transfer, u"1EiB/8EiB"_s, none);
        row("transfer: completed of 2^63 overflows", Transfer, u"8EiB/7EiB"_s, none);

        row("sanitized: email", Sanitized, u"account JANE.doe+x@Example.co.uk failed"_s,
            u"account [скрыто] failed"_s);
        row("sanitized: json password", Sanitized, u"{\"password\":\"hunter2\",\"x\":1}"_s,
            u"{\"[скрыто],\"x\":1}"_s);
        row("sanitized: token, secret, authCode, dsPersonId", Sanitized,
            u"TOKEN=abc123 next secret: s3cr3t} authcode 123456, dsPersonId=12345"_s,
            u"[скрыто] next [скрыто]} [скрыто], [скрыто]"_s);
        row("sanitized: quoted value with spaces", Sanitized, uR"({"password":"correct horse battery"})"_s,
            u"{\"[скрыто]}"_s);
        row("sanitized: quoted value with a comma, a brace and an escaped quote", Sanitized,
            u"token = \"a,b} \\\"c d\" next; Secret: \"x y\""_s, u"[скрыто] next; [скрыто]"_s);
        row("sanitized: unterminated quote ends with its line", Sanitized, u"authCode=\"12 34\nnext line"_s,
            u"[скрыто]\nnext line"_s);
        row("sanitized: bearer tokens", Sanitized,
            u"Authorization: Bearer eyJhbGci.OiJ9-x_y/z+w== rest; token: bearer abc"_s,
            u"Authorization: [скрыто] rest; [скрыто]"_s);
        row("sanitized: key alone untouched", Sanitized, u"enter password"_s, u"enter password"_s);
        row("sanitized: last 4000 kept", Sanitized, u"x"_s + u"a"_s.repeated(3999) + u"b"_s,
            u"a"_s.repeated(3999) + u"b"_s);
        // Each flag is four code units and two code points: the cut counts what the user sees.
        row("sanitized: flags", Sanitized, u"z"_s + u"🇷🇺"_s.repeated(4000), u"🇷🇺"_s.repeated(4000));

        // Each text also holds words of later rules, so the order is tested too.
        row("friendly 1: unexpected response", Friendly,
            u"unexpected response from Apple (HTTP 403): invalid response"_s, rejected);
        row("friendly 2: http 403 forbidden", Friendly, u"HTTP 403 FoRbIdDeN, license"_s, rejected);
        row("friendly: http 403 alone falls through", Friendly, u"HTTP 403 app not found"_s, appMissing);
        row("friendly 3: invalid response", Friendly, u"invalid response about license"_s,
            u"Не удалось получить ответ от Apple. Попробуйте ещё раз. Если ошибка повторится, "
            u"выйдите из Apple ID и войдите снова."_s);
        row("friendly 4: license", Friendly, u"license is required: not authenticated"_s,
            u"Apple не разрешает скачать это приложение с текущего аккаунта. Войдите в Apple ID, с "
            u"которого вы уже скачивали это приложение раньше, и повторите попытку."_s);
        row("friendly 5: password token", Friendly, u"password token is expired, pair"_s,
            u"Сессия Apple истекла или отсутствует. Войдите в Apple ID повторно."_s);
        row("friendly 6: verification", Friendly, u"'ApplicationVerificationFailed': trust"_s,
            u"iOS не приняла подпись IPA. Нужен оригинальный пакет с лицензией вашего Apple ID."_s);
        row("friendly 7: lockdown", Friendly, u"Lockdown: not found"_s, trustDevice);
        row("friendly 8: not available", Friendly, u"Not Available in store"_s, appMissing);
        row("friendly: the table knows no unplugged iPhone", Friendly,
            u"Device 'X' not found. Is it attached to the machine?"_s, appMissing);

        row("go-ios: iPhone unplugged", FriendlyGoIOS,
            u"Device 'X' not found. Is it attached to the machine?"_s, unplugged);
        row("go-ios: iPhone unplugged, msg", FriendlyGoIOS, u"Device not found: 00008110-000A1B2C3D4E801E"_s,
            unplugged);
        row("go-ios: usbmuxd socket missing", FriendlyGoIOS,
            u"dial unix /var/run/usbmuxd: connect: no such file or directory"_s, usbmuxdDown);
        row("go-ios: usbmuxd socket stale", FriendlyGoIOS,
            u"dial unix /tmp/mux: connect: connection refused"_s, usbmuxdDown);
        row("go-ios: the path's words choose nothing", FriendlyGoIOS,
            u"open "_s + ipaPath + u": no such file or directory"_s, u"<the text itself>"_s);
        row("go-ios: the table still applies", FriendlyGoIOS,
            u"failed installing: 'ApplicationVerificationFailed' errorDescription:'x' for "_s + ipaPath,
            u"iOS не приняла подпись IPA. Нужен оригинальный пакет с лицензией вашего Apple ID."_s);
        row("go-ios: an untrusting iPhone", FriendlyGoIOS,
            u"could not retrieve PairRecord with error: ReadPair failed"_s, trustDevice);

        // ipatool's newer failures come before the table, whose licence and "not available" rules they would
        // otherwise meet.
        const QString removedApp = u"Эта версия IPATool не может скачать приложение, удалённое из App Store. "
                                   u"Выберите другую версию IPATool в настройках."_s;
        const QString blocked =
            u"Apple выдала лицензию, но не отдаёт это приложение в вашем регионе. Выберите "
            u"другую версию IPATool в настройках или повторите попытку позже."_s;
        const QString serversDown =
            u"Серверы Apple сейчас не отвечают. Повторите попытку через несколько минут."_s;
        row("ipatool: platform lookup finds no app", Friendly,
            u"failed to resolve latest iOS version for redownload: app 1065290732 in storefront RU "
            u"(catalogs: "
            u"enterprisestore, iphone, ipad): platform version lookup returned no app"_s,
            removedApp);
        row("ipatool: platform lookup finds no offers", Friendly,
            u"Platform Version Lookup Returned No Offers; license"_s, removedApp);
        row("ipatool: download blocked after the licence", Friendly,
            u"app is not available for download in your region/storefront (license was granted but download "
            u"was blocked)"_s,
            blocked);
        row("ipatool: blocked, region part only", Friendly,
            u"App is not available for download in your region"_s, blocked);
        row("ipatool: HTTP 503", Friendly, u"request failed: HTTP 503 Service Unavailable, license"_s,
            serversDown);
        row("ipatool: HTTP 599", Friendly, u"(http 599)"_s, serversDown);
        row("ipatool: status line", Friendly, u"got HTTP/1.1 502 Bad Gateway"_s, serversDown);
        row("ipatool: http status word", Friendly, u"http status 504 not found"_s, serversDown);
        row("ipatool: rate limited", Friendly,
            u"failed to send http request: rate limited by Apple (HTTP 429): slow down"_s, serversDown);
        row("ipatool: rate limited without a status", Friendly, u"Rate limited by Apple"_s, serversDown);
        row("ipatool: 404 stays with the table", Friendly, u"unexpected response from Apple (HTTP 404): x"_s,
            rejected);
        row("ipatool: 4290 is no status", Friendly, u"HTTP 4290 app not found"_s, appMissing);
        row("ipatool: 500 inside a word", Friendly, u"HTTP 500ms app not found"_s, appMissing);
        row("ipatool: a number away from HTTP", Friendly, u"HTTP 200, 503 apps not found"_s, appMissing);
        row("ipatool: HTTP 50", Friendly, u"HTTP 50 not found"_s, appMissing);
        row("ipatool: port 500", Friendly, u"dial tcp 10.0.0.1:500: port 500 timed out"_s,
            u"dial tcp 10.0.0.1:500: port 500 timed out"_s);
        row("go-ios: no ipatool rules", FriendlyGoIOS, u"unexpected response (HTTP 500)"_s,
            u"<the text itself>"_s);
        row("friendly 9: sanitized, case kept", Friendly, u"Could not sign in Jane@Example.com, try again"_s,
            u"Could not sign in [скрыто], try again"_s);
    }

    void readings()
    {
        QFETCH(Reading, reading);
        QFETCH(QString, text);
        QTEST(read(reading, text), "expected");
    }

    void versionAtLeast_data()
    {
        QTest::addColumn<QList<int>>("minimum");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");

        const QList<int> ipatool{2, 3, 2};
        QTest::newRow("2.3.2") << ipatool << u"2.3.2"_s << true;
        QTest::newRow("2.3.1") << ipatool << u"2.3.1"_s << false;
        QTest::newRow("2.4") << ipatool << u"2.4"_s << true;
        // The text pattern wants two numbers: only a JSON version reaches the count of numbers.
        QTest::newRow("3 alone") << ipatool << u"{\"version\":\"3\"}"_s << false;
        QTest::newRow("2.3.2.0") << ipatool << u"2.3.2.0"_s << true;
        QTest::newRow("10.0 is numeric") << ipatool << u"10.0"_s << true;
        QTest::newRow("beta suffix drops the piece") << ipatool << u"2.3.2-beta"_s << false;
        QTest::newRow("ipatool dev") << ipatool << u"ipatool version dev"_s << false;
        QTest::newRow("go-ios v1.0.69 keeps its major")
            << QList<int>{1, 0, 69} << u"{\"version\":\"v1.0.69\"}"_s << true;
        QTest::newRow("go-ios v1.0.69 below 1.0.70")
            << QList<int>{1, 0, 70} << u"{\"version\":\"v1.0.69\"}"_s << false;
    }

    void versionAtLeast()
    {
        QFETCH(QList<int>, minimum);
        QFETCH(QString, text);
        QTEST(OutputParser::versionAtLeast(minimum, text), "expected");
    }

    void checked_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected"); // the output returned, or "fails: " and the error's text

        QTest::newRow("success returns output") << 0 << u"{\"error\":5}\n"_s << u"{\"error\":5}\n"_s;
        // Only the error text is made friendly: the whole output would hit the licence rule.
        QTest::newRow("error line fails with status 0")
            << 0 << u"{\"msg\":\"license check\"}\n{\"error\":\"app not found\",\"success\":false}"_s
            << u"fails: "_s + appMissing;
        QTest::newRow("failure without output")
            << 3 << QString() << u"fails: Команда завершилась с кодом 3."_s;
    }

    void checked()
    {
        QFETCH(int, status);
        QFETCH(QString, output);
        QString outcome;
        try {
            outcome = CommandResult{status, output}.checked();
        } catch (const MirvoError& error) {
            QCOMPARE(error.kind(), MirvoError::Kind::CommandFailed);
            outcome = u"fails: "_s + error.errorDescription();
        }
        QTEST(outcome, "expected");
    }
};

QTEST_GUILESS_MAIN(tst_OutputParser)
#include "tst_outputparser.moc"
