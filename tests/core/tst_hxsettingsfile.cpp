#include "core/hxsettingsfile.h"
#include "core/hxwarningbox.h"
#include "tests/shared/fulldisk.h"
#include "tests/shared/stderrlines.h"
#include "tests/shared/unwritablepath.h"

#include <QDir>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// Reads find the file out of order and writes fail: a file of garbage that stays so, even
// for a user the system lets write everywhere.
bool readOutOfOrder(QIODevice &, QSettings::SettingsMap &)
{
    return false;
}

bool writeNothing(QIODevice &, const QSettings::SettingsMap &)
{
    return false;
}

} // namespace

class tst_HxSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void writeIsJudgedByTheWrite_data();
    void writeIsJudgedByTheWrite();
    void boxOnlyWhileSomebodyCanAnswer_data();
    void boxOnlyWhileSomebodyCanAnswer();
    void startTellsWithoutChangingTheFile_data();
    void startTellsWithoutChangingTheFile();

private:
    // The settings file of the case, in the format given.
    QString settingsPath(QSettings::Format format);
    std::unique_ptr<QTemporaryDir> m_folder;
    QSettings::Format m_unwritable = QSettings::InvalidFormat;
    int m_boxes = 0;
    WarningBoxHook m_previousHook;
    std::optional<StderrLines> m_stderr;
};

void tst_HxSettingsFile::initTestCase()
{
    m_unwritable
        = QSettings::registerFormat(QStringLiteral("garbage"), readOutOfOrder, writeNothing);
    QVERIFY(m_unwritable != QSettings::InvalidFormat);
    m_stderr.emplace(QStringLiteral("HxSettingsFile: "));
    m_previousHook
        = setWarningBoxHook([this](QWidget *, const QString &, const QString &,
                                   QMessageBox::StandardButtons, QMessageBox::StandardButton) {
              ++m_boxes;
              return int(QMessageBox::Ok);
          });
}

void tst_HxSettingsFile::init()
{
    // A folder of its own per case: QSettings keeps what it read of a file by its name.
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_folder->path());
    QSettings::setPath(m_unwritable, QSettings::UserScope, m_folder->path());
    // A write that works ends the silence after an earlier case's failure.
    QVERIFY(HxSettingsFile::write(*HxSettingsFile::open()));
    m_stderr->clear();
    m_boxes = 0;
}

void tst_HxSettingsFile::cleanup()
{
    HxSettingsFile::setFormat(QSettings::IniFormat);
}

void tst_HxSettingsFile::cleanupTestCase()
{
    setWarningBoxHook(m_previousHook);
    m_stderr.reset();
}

QString tst_HxSettingsFile::settingsPath(QSettings::Format format)
{
    HxSettingsFile::setFormat(format);
    return HxSettingsFile::open()->fileName();
}

void tst_HxSettingsFile::writeIsJudgedByTheWrite_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("unwritableFormat");
    QTest::addColumn<bool>("saved");
    QTest::newRow("inOrder") << "inOrder" << false << true;
    QTest::newRow("randomBytes") << "randomBytes" << false << true;
    QTest::newRow("fileIsFolder") << "fileIsFolder" << false << false;
    QTest::newRow("randomBytesUnwritable") << "randomBytes" << true << false;
}

// A file that was not in order when read and that this write replaced whole is saved; one
// the write could not replace is not, whatever the read said before.
void tst_HxSettingsFile::writeIsJudgedByTheWrite()
{
    QFETCH(QString, fixture);
    QFETCH(bool, unwritableFormat);
    QFETCH(bool, saved);
    const QString path = settingsPath(unwritableFormat ? m_unwritable : QSettings::IniFormat);
    if (fixture == QLatin1String("fileIsFolder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (fixture == QLatin1String("inOrder")) {
            file.write("[audio]\ndriver=Old\n");
        } else {
            QRandomGenerator random(7);
            QByteArray bytes(4096, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
            file.write(bytes);
        }
    }
    {
        const std::shared_ptr<QSettings> settings = HxSettingsFile::open();
        // Read at the start, as the program reads its settings.
        settings->allKeys();
        if (fixture == QLatin1String("randomBytes"))
            QCOMPARE(settings->status(), QSettings::FormatError);
        settings->setValue(QStringLiteral("view/showInformationPrivacy"), false);
        settings->setValue(QStringLiteral("audio/driver"), QStringLiteral("Software Clock"));
        settings->setValue(QStringLiteral("net/userName"), QStringLiteral("anna"));
        QCOMPARE(HxSettingsFile::write(*settings), saved);
    }
    const QString loss = QStringLiteral("could not be saved to ") + QDir::toNativeSeparators(path);
    QCOMPARE(m_stderr->lines().filter(loss).size(), saved ? 0 : 1);
    if (!saved)
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const int audio = text.indexOf("[audio]\ndriver=Software Clock\n");
    const int net = text.indexOf("[net]\nuserName=anna\n");
    const int view = text.indexOf("[view]\nshowInformationPrivacy=false\n");
    QVERIFY2(audio >= 0 && audio < net && net < view, text.constData());
    const QSettings reread(path, QSettings::IniFormat);
    QCOMPARE(reread.status(), QSettings::NoError);
    QCOMPARE(reread.value(QStringLiteral("net/userName")).toString(), QStringLiteral("anna"));
}

void tst_HxSettingsFile::boxOnlyWhileSomebodyCanAnswer_data()
{
    QTest::addColumn<bool>("loopRuns");
    QTest::addColumn<bool>("inStop");
    QTest::addColumn<int>("boxes");
    QTest::newRow("writeWhileLoopRuns") << true << false << 1;
    QTest::newRow("writeAfterLoopEnded") << false << false << 0;
    QTest::newRow("stopWhileLoopRuns") << true << true << 0;
    QTest::newRow("stopAfterLoopEnded") << false << true << 0;
}

// A failed write is always logged with the file's name; a box asks somebody only while the
// event loop runs, and never from the stop, which has to end without an answer.
void tst_HxSettingsFile::boxOnlyWhileSomebodyCanAnswer()
{
    QFETCH(bool, loopRuns);
    QFETCH(bool, inStop);
    QFETCH(int, boxes);
    const QString path = settingsPath(QSettings::IniFormat);
    QVERIFY(QDir().mkpath(path));
    const auto write = [inStop] {
        if (inStop) {
            const HxSettingsFile::Stop stop;
            HxSettingsFile::open()->setValue(QStringLiteral("audio/driver"), QStringLiteral("x"));
            return;
        }
        const std::shared_ptr<QSettings> settings = HxSettingsFile::open();
        settings->setValue(QStringLiteral("audio/driver"), QStringLiteral("x"));
        HxSettingsFile::write(*settings);
    };
    if (loopRuns) {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            write();
            loop.quit();
        });
        loop.exec();
    } else {
        write();
    }
    QCOMPARE(m_boxes, boxes);
    const QString loss = QStringLiteral("could not be saved to ") + QDir::toNativeSeparators(path);
    QCOMPARE(m_stderr->lines().filter(loss).size(), 1);
}

void tst_HxSettingsFile::startTellsWithoutChangingTheFile_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("writable");
    QTest::newRow("noFolder") << "noFolder" << true;
    QTest::newRow("fileInOrder") << "fileInOrder" << true;
    QTest::newRow("fileIsFolder") << "fileIsFolder" << false;
    QTest::newRow("organisationFolderIsFile") << "organisationFolderIsFile" << false;
    QTest::newRow("readOnlyFile") << "readOnlyFile" << false;
    // The file opens for writing, but a write replaces it through a new file beside it.
    QTest::newRow("readOnlyFolder") << "readOnlyFolder" << false;
    // The file opens and a new empty one is made beside it; only data finds no room.
    QTest::newRow("diskFull") << "diskFull" << false;
}

// The start finds out whether the settings can be saved without changing them: an existing
// file keeps its bytes and nothing else is left in its folder. When they cannot, the notice
// names the file, is logged, and a failed write while the program runs asks nobody again.
void tst_HxSettingsFile::startTellsWithoutChangingTheFile()
{
    QFETCH(QString, fixture);
    QFETCH(bool, writable);
    const QString path = settingsPath(QSettings::IniFormat);
    const QString folder = QFileInfo(path).path();
    const QByteArray contents = "[audio]\ndriver=Old\n";
    std::unique_ptr<UnwritablePath> unwritable;
    if (fixture == QLatin1String("noFolder")) {
        QVERIFY(!QFileInfo::exists(folder));
    } else if (fixture == QLatin1String("fileIsFolder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (fixture == QLatin1String("organisationFolderIsFile")) {
        QFile plain(folder);
        QVERIFY(plain.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(folder));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        if (fixture == QLatin1String("readOnlyFile"))
            unwritable = std::make_unique<UnwritablePath>(path);
        else if (fixture == QLatin1String("readOnlyFolder"))
            unwritable = std::make_unique<UnwritablePath>(folder);
    }
    if (unwritable)
        VO_REQUIRE_UNWRITABLE(*unwritable);
    const QDateTime modified = QFileInfo(path).lastModified();
    std::optional<FullDisk> full;
    if (fixture == QLatin1String("diskFull")) {
        full.emplace();
        QVERIFY(full->isSet());
    }

    const QString notice = HxSettingsFile::unsavedNotice();
    const QString told = QStringLiteral("cannot be saved to ") + QDir::toNativeSeparators(path);
    if (writable) {
        QVERIFY2(notice.isEmpty(), qPrintable(notice));
        QVERIFY(m_stderr->lines().isEmpty());
        QVERIFY(QFileInfo(folder).isDir());
    } else {
        QVERIFY2(notice.contains(told), qPrintable(notice));
        QCOMPARE(m_stderr->lines().filter(told).size(), 1);
    }
    if (fixture == QLatin1String("fileInOrder") || fixture.startsWith(QLatin1String("readOnly"))
        || fixture == QLatin1String("diskFull")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), contents);
        QCOMPARE(QFileInfo(path).lastModified(), modified);
    }
    if (QFileInfo(folder).isDir()) {
        const QStringList left
            = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const QStringList expected = fixture == QLatin1String("noFolder")
                                         ? QStringList()
                                         : QStringList{QFileInfo(path).fileName()};
        QCOMPARE(left, expected);
    }

    QEventLoop loop;
    bool saved = false;
    QTimer::singleShot(0, &loop, [&] {
        const std::shared_ptr<QSettings> settings = HxSettingsFile::open();
        settings->setValue(QStringLiteral("audio/driver"), QStringLiteral("x"));
        saved = HxSettingsFile::write(*settings);
        loop.quit();
    });
    loop.exec();
    QCOMPARE(saved, writable);
    QCOMPARE(m_boxes, 0);
    const QString loss = QStringLiteral("could not be saved to ") + QDir::toNativeSeparators(path);
    QCOMPARE(m_stderr->lines().filter(loss).size(), writable ? 0 : 1);
}

QTEST_GUILESS_MAIN(tst_HxSettingsFile)
#include "tst_hxsettingsfile.moc"
