#include "core/hxlogger.h"
#include "tests/shared/fulldisk.h"
#include "tests/shared/stderrlines.h"

#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <atomic>
#include <memory>
#include <thread>

class tst_HxLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void replacesFileWithDefaultName();
    void linesFromThreadsAppearOnce();
    void timerWritesLinesAfterRest_data();
    void timerWritesLinesAfterRest();
    void unflushedLinesAreDropped();
    void linesArePlainText_data();
    void linesArePlainText();
    void fullQueueDropsAndCounts();
    void hiddenWindowGetsLinesWhenShown();
    void fileKeepsOneEarlierPart();
    void earlierRunsPartIsRemoved();
    void unwritableFileIsToldOnce_data();
    void unwritableFileIsToldOnce();

private:
    QString readLog(const QString &path);
    QTemporaryDir m_home;
};

void tst_HxLogger::initTestCase()
{
    QVERIFY(m_home.isValid());
    qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Veltra Orvo Performer"));
}

QString tst_HxLogger::readLog(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void tst_HxLogger::replacesFileWithDefaultName()
{
    const QString folder = m_home.path() + QStringLiteral("/Tarnwick/Veltra Orvo Performer");
    QDir().mkpath(folder);
    {
        QFile old(folder + QStringLiteral("/log.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents that must go\r\n");
    }
    HxLogger logger(nullptr, QString());
    QCOMPARE(logger.filePath(), folder + QStringLiteral("/log.txt"));
    logger.log(QStringLiteral("hello"));
    logger.flush();
    const QString text = readLog(logger.filePath());
    QVERIFY(!text.contains(QStringLiteral("old contents")));
    const QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // The header is the creation time in the C locale's text form.
    QVERIFY(QLocale::c().toDateTime(lines[0], QStringLiteral("ddd MMM d hh:mm:ss yyyy")).isValid());
    QVERIFY(lines[1].endsWith(QStringLiteral(": hello")));
}

void tst_HxLogger::linesFromThreadsAppearOnce()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    HxLogger logger(nullptr, QStringLiteral("threads log.txt"));
    constexpr int Threads = 4;
    constexpr int PerThread = 200;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&logger, &done, t] {
            for (int i = 0; i < PerThread; ++i)
                logger.log(QStringLiteral("t%1 line %2").arg(t).arg(i));
            ++done;
        });
    }
    // Flushing while the threads log must neither lose nor repeat a line.
    while (done.load() < Threads)
        logger.flush();
    for (auto &thread : threads)
        thread.join();
    logger.flush();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QStringList lines
        = readLog(logger.filePath()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + Threads * PerThread);
    QSet<QString> texts;
    const QRegularExpression pattern(
        QStringLiteral("^(\\d\\d-[A-Z][a-z]{2}-\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}): (.*)$"));
    for (int i = 1; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = pattern.match(lines[i]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
        const QDateTime stamp = QLocale::c().toDateTime(match.captured(1),
                                                        QStringLiteral("dd-MMM-yyyy hh:mm:ss.zzz"));
        QVERIFY(stamp >= before && stamp <= after);
        texts.insert(match.captured(2));
    }
    QCOMPARE(texts.size(), Threads * PerThread);
    // Each thread's lines keep their order.
    int lastSeen[Threads] = {-1, -1, -1, -1};
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList parts = lines[i].section(QStringLiteral(": "), 1).split(QLatin1Char(' '));
        const int t = parts[0].mid(1).toInt();
        const int n = parts[2].toInt();
        QVERIFY(n > lastSeen[t]);
        lastSeen[t] = n;
    }
}

void tst_HxLogger::timerWritesLinesAfterRest_data()
{
    QTest::addColumn<bool>("fromWorker");
    QTest::newRow("gui thread") << false;
    QTest::newRow("worker thread") << true;
}

// The flush timer rests while nothing is logged: a line still reaches the file with no
// explicit flush, and so does one logged once the timer has had a tick with nothing to do.
void tst_HxLogger::timerWritesLinesAfterRest()
{
    QFETCH(bool, fromWorker);
    HxLogger logger(nullptr, QStringLiteral("rest log.txt"));
    int ticks = 0;
    struct TickCounter : QObject
    {
        int *count;
        explicit TickCounter(int *c)
            : count(c)
        {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Timer)
                ++*count;
            return false;
        }
    } counter(&ticks);
    logger.installEventFilter(&counter);
    const auto logLine = [&logger, fromWorker](const QString &text) {
        if (fromWorker)
            std::thread([&logger, text] { logger.log(text); }).join();
        else
            logger.log(text);
    };
    const auto written = [this, &logger](const QString &text) {
        return readLog(logger.filePath()).contains(QStringLiteral(": ") + text);
    };
    logLine(QStringLiteral("first"));
    QTRY_VERIFY_WITH_TIMEOUT(written(QStringLiteral("first")), 5000);
    const int after = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(ticks > after, 5000);
    logLine(QStringLiteral("second"));
    QTRY_VERIFY_WITH_TIMEOUT(written(QStringLiteral("second")), 5000);
}

void tst_HxLogger::unflushedLinesAreDropped()
{
    QString path;
    {
        HxLogger logger(nullptr, QStringLiteral("dropped log.txt"));
        path = logger.filePath();
        logger.log(QStringLiteral("written"));
        logger.flush();
        logger.log(QStringLiteral("never written"));
    }
    const QString text = readLog(path);
    QVERIFY(text.contains(QStringLiteral(": written\r\n")));
    QVERIFY(!text.contains(QStringLiteral("never written")));
}

void tst_HxLogger::linesArePlainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("bold") << QStringLiteral("<b>Studio</b>") << QStringLiteral("<b>Studio</b>");
    QTest::newRow("image") << QStringLiteral("<img src=/dev/zero>")
                           << QStringLiteral("<img src=/dev/zero>");
    QTest::newRow("entity") << QStringLiteral("a &amp; b") << QStringLiteral("a &amp; b");
    const QString name63
        = QStringLiteral("<i>") + QString(57, QLatin1Char('x')) + QStringLiteral("</i>");
    QTest::newRow("name63") << name63 << name63;
    // A line break or escape from outside must not start a line of its own.
    QTest::newRow("controls") << QStringLiteral("a\nb\r\n\x1b[31mc\x7f")
                              << QStringLiteral("a\uFFFDb\uFFFD\uFFFD\uFFFD[31mc\uFFFD");
    QTest::newRow("paragraph") << QStringLiteral("a\u2029b\u2028c")
                               << QStringLiteral("a\uFFFDb\uFFFDc");
}

void tst_HxLogger::linesArePlainText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    HxLogger logger(nullptr, QStringLiteral("plain log.txt"));
    logger.show();
    logger.log(text);
    logger.log(QStringLiteral("after"));
    logger.flush();
    // The window: header, the line, "after": three paragraphs, the text as characters.
    QCOMPARE(logger.document()->blockCount(), 3);
    const QString block = logger.document()->findBlockByNumber(1).text();
    QVERIFY2(block.endsWith(QStringLiteral(": ") + shown), qPrintable(block));
    QVERIFY(logger.document()->findBlockByNumber(2).text().endsWith(QStringLiteral(": after")));
    // The file: the same, one line each.
    const QStringList lines
        = readLog(logger.filePath()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].endsWith(QStringLiteral(": ") + shown));
}

void tst_HxLogger::fullQueueDropsAndCounts()
{
    HxLogger logger(nullptr, QStringLiteral("full log.txt"));
    constexpr int Extra = 500;
    for (int i = 0; i < HxLogger::MaximumQueuedLines + Extra; ++i)
        logger.log(QStringLiteral("line %1").arg(i));
    logger.flush();
    logger.log(QStringLiteral("later"));
    logger.flush();
    const QStringList lines
        = readLog(logger.filePath()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Header, the lines that fitted, one line that counts the rest, then the next flush.
    QCOMPARE(lines.size(), 1 + HxLogger::MaximumQueuedLines + 1 + 1);
    QVERIFY(lines[HxLogger::MaximumQueuedLines].endsWith(
        QStringLiteral(": line %1").arg(HxLogger::MaximumQueuedLines - 1)));
    QVERIFY2(lines[HxLogger::MaximumQueuedLines + 1].endsWith(
                 QStringLiteral(": HxLogger: %1 lines dropped, the log was full").arg(Extra)),
             qPrintable(lines[HxLogger::MaximumQueuedLines + 1]));
    QVERIFY(lines.last().endsWith(QStringLiteral(": later")));
}

void tst_HxLogger::hiddenWindowGetsLinesWhenShown()
{
    HxLogger logger(nullptr, QStringLiteral("hidden log.txt"));
    logger.log(QStringLiteral("first"));
    logger.log(QStringLiteral("second"));
    logger.flush();
    // Hidden: the file has the lines, the window waits for them.
    QCOMPARE(readLog(logger.filePath()).count(QStringLiteral("\r\n")), 3);
    QCOMPARE(logger.document()->blockCount(), 1);
    logger.show();
    QCOMPARE(logger.document()->blockCount(), 3);
    QVERIFY(logger.document()->findBlockByNumber(2).text().endsWith(QStringLiteral(": second")));
    logger.log(QStringLiteral("third"));
    logger.flush();
    QCOMPARE(logger.document()->blockCount(), 4);
}

// A flood cuts the file at its limit: the newest lines and the part before them stay, each
// file starts with its time, the newer one says where the earlier lines are, and no line is
// lost or repeated at a cut.
void tst_HxLogger::fileKeepsOneEarlierPart()
{
    HxLogger logger(nullptr, QStringLiteral("capped log.txt"));
    QCOMPARE(QFileInfo(logger.oldFilePath()).fileName(), QStringLiteral("capped log.old.txt"));
    const QString padding(1000, QLatin1Char('x'));
    // Enough lines of about 1 KB for the file to be cut twice.
    const int count = int(HxLogger::MaximumFileBytes * 5 / 2 / padding.size());
    for (int i = 0; i < count; ++i) {
        logger.log(QStringLiteral("line %1 ").arg(i) + padding);
        if (i % 1000 == 999)
            logger.flush();
    }
    logger.flush();
    QVERIFY(QFileInfo(logger.filePath()).size() <= HxLogger::MaximumFileBytes);
    QVERIFY(QFileInfo(logger.oldFilePath()).size() <= HxLogger::MaximumFileBytes);
    const QStringList newer
        = readLog(logger.filePath()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QStringList earlier
        = readLog(logger.oldFilePath()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QVERIFY(newer.size() > 2 && earlier.size() > 2);
    for (const QStringList *part : {&earlier, &newer}) {
        QVERIFY2(QLocale::c()
                     .toDateTime(part->at(0), QStringLiteral("ddd MMM d hh:mm:ss yyyy"))
                     .isValid(),
                 qPrintable(part->at(0)));
        // The earlier part is the one the first cut started.
        QVERIFY2(part->at(1).endsWith(QStringLiteral(": HxLogger: the log reached its size "
                                                     "limit; earlier lines are in capped "
                                                     "log.old.txt")),
                 qPrintable(part->at(1)));
    }
    const QStringList lines = earlier.mid(2) + newer.mid(2);
    int expected = count - int(lines.size());
    // The first part has gone.
    QVERIFY(expected > 0);
    for (const QString &line : lines) {
        QVERIFY2(line.contains(QStringLiteral(": line %1 x").arg(expected)),
                 qPrintable(line.left(60)));
        ++expected;
    }
}

void tst_HxLogger::earlierRunsPartIsRemoved()
{
    const QString folder = m_home.path() + QStringLiteral("/Tarnwick/Veltra Orvo Performer");
    QDir().mkpath(folder);
    const QString stale = folder + QStringLiteral("/stale log.old.txt");
    {
        QFile old(stale);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("lines of an earlier run\r\n");
    }
    HxLogger logger(nullptr, QStringLiteral("stale log.txt"));
    QCOMPARE(logger.oldFilePath(), stale);
    QVERIFY(!QFile::exists(stale));
}

void tst_HxLogger::unwritableFileIsToldOnce_data()
{
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<QString>("outlook");
    // Never opened: nothing more is written to it.
    QTest::newRow("folderInItsPlace") << false << "; no more lines reach it in this run";
    // Opened: it takes lines again once there is room.
    QTest::newRow("diskFull") << true << "; lines are lost until it can";
}

// A log file that cannot be written stays empty: standard error says so once, with the file's
// name and whether later lines may reach it, however many lines follow, and the lines still
// reach the window. One that opened takes the lines that come once it has room again.
void tst_HxLogger::unwritableFileIsToldOnce()
{
    QFETCH(bool, diskFull);
    QFETCH(QString, outlook);
    const QString name
        = diskFull ? QStringLiteral("full log.txt") : QStringLiteral("folder log.txt");
    const QString path = m_home.path() + QStringLiteral("/Tarnwick/Veltra Orvo Performer/") + name;
    if (!diskFull)
        QVERIFY(QDir().mkpath(path));
    const StderrLines stderrLines(QStringLiteral("HxLogger: "));
    std::unique_ptr<FullDisk> full;
    if (diskFull) {
        full = std::make_unique<FullDisk>();
        QVERIFY(full->isSet());
    }
    HxLogger logger(nullptr, name);
    constexpr int Flushes = 3;
    for (int flush = 0; flush < Flushes; ++flush) {
        logger.log(QStringLiteral("first of flush %1").arg(flush));
        logger.log(QStringLiteral("second of flush %1").arg(flush));
        logger.flush();
    }
    full.reset();
    QCOMPARE(stderrLines.lines().size(), 1);
    const QString told = stderrLines.lines().constFirst();
    QVERIFY2(
        told.contains(QStringLiteral("the log file ") + path + QStringLiteral(" cannot be written"))
            && told.endsWith(outlook),
        qPrintable(told));
    if (diskFull)
        QCOMPARE(QFileInfo(path).size(), 0);
    // The header and every line reach the window.
    logger.show();
    QCOMPARE(logger.document()->blockCount(), 1 + 2 * Flushes);
    logger.log(QStringLiteral("after the disk has room"));
    logger.flush();
    QCOMPARE(readLog(path).contains(QStringLiteral(": after the disk has room\r\n")), diskFull);
    QCOMPARE(stderrLines.lines().size(), 1);
}

QTEST_MAIN(tst_HxLogger)
#include "tst_hxlogger.moc"
