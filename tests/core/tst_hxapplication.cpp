/*
 * Checks the application object from outside: folder lookup through the registry, progress
 * reporting, the global instance, the cipher taken from the settings, listener calls and delayed
 * deletion. Tests that need HxApplication build their own and let it die at the end of a scope,
 * because instance() is shared by the whole process and lifetime() expects it to be null at its
 * start. Registry and settings are shared too, so a test that changes them puts them back.
 */
#include "core/hxapplication.h"
#include "core/hxapplicationbase.h"
#include "core/hxblowfish.h"
#include "core/hxconstants.h"
#include "core/hxgarbagecollector.h"
#include "core/hxprogressevent.h"
#include "core/ihxapplicationlistener.h"
#include "platform/hxregistry.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

const QString CurrentVersion = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion");

// Names the organisation and application explicitly, so it also works before an HxApplication has
// set the global names. QSettings can't be copied; returning the temporary directly relies on
// guaranteed copy elision.
QSettings userSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
                     QLatin1String(HxConstants::OrganisationName),
                     QLatin1String(HxConstants::ApplicationName));
}

// Writes down each change it hears of, with the state the application shows at that moment.
class RecordingListener : public IHxApplicationListener
{
public:
    // Keeps references only, so the application and the list must outlive the listener.
    explicit RecordingListener(const HxApplicationBase &application, QStringList &heard)
        : m_application(application)
        , m_heard(heard)
    {}
    void applicationIdChanged() override
    {
        // Asks the application instead of writing a fixed word, so the entry proves the new id was
        // already in place when the call came. A call made too early would log the old id.
        m_heard << QString::fromStdString(m_application.applicationId());
    }
    void activationChanged() override
    {
        m_heard << (m_application.isActive() ? QStringLiteral("active")
                                             : QStringLiteral("inactive"));
    }

private:
    const HxApplicationBase &m_application;
    QStringList &m_heard;
};

} // namespace

class tst_HxApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resourcePath_data();
    void resourcePath();
    void progress_data();
    void progress();
    void progressEventEdges();
    void lifetime();
    void cipherFollowsSetting();
    void listenersHearChangesOnly();
    void collectorDeletesEachQueuedObjectOnce();

private:
    // A member, so the directory lasts until the last test is done and is then removed.
    QTemporaryDir m_config;
};

void tst_HxApplication::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Qt Test runs initTestCase before the other slots, so where settings follow XDG paths they
    // land in the temporary directory from the first access on.
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
}

void tst_HxApplication::resourcePath_data()
{
    QTest::addColumn<bool>("fake");
    QTest::addColumn<QString>("stored"); // null: the value is missing
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    // Backslashes in the stored value come back as forward slashes: D:\Apps\Programs gives
    // D:/Apps/Programs.
    QTest::newRow("registryValueSlashed") << true << "D:\\Apps\\Programs"
                                          << "Program Files"
                                          << "D:/Apps/Programs";
    QTest::newRow("emptyValueDefault") << true << ""
                                       << "Program Files"
                                       << "c:/program files";
    QTest::newRow("missingValueDefault") << true << QString() << "Program Files"
                                         << "c:/program files";
    // With fake false, the lookup goes to the registry already in place, and the test stores
    // nothing in it.
    QTest::newRow("platformRegistryDefault") << false << QString() << "Program Files"
                                             << "c:/program files";
    // Differs from "Program Files" in case alone, and must not give the stored D:/Apps.
    QTest::newRow("otherCaseEmpty") << true << "D:\\Apps"
                                    << "program files"
                                    << "";
    QTest::newRow("skinEmpty") << true << "D:\\Apps"
                               << "Skin"
                               << "";
}

void tst_HxApplication::resourcePath()
{
    QFETCH(bool, fake);
    QFETCH(QString, stored);
    QFETCH(QString, kind);
    QFETCH(QString, expected);

    std::unique_ptr<HxRegistry> previous;
    if (fake) {
        auto registry = std::make_unique<HxMemoryRegistry>();
        // Null and empty are different cases here: an empty string is stored as a value, while
        // null creates just the key, so the lookup finds the key but no value in it.
        if (!stored.isNull())
            registry->setValue(HxRegistry::Root::LocalMachine, CurrentVersion, "ProgramFilesDir",
                               stored);
        else
            registry->addKey(HxRegistry::Root::LocalMachine, CurrentVersion);
        // setSystem takes the new registry and hands back the one it replaces, which has to be
        // kept for restoring.
        previous = HxRegistry::setSystem(std::move(registry));
    }
    HxApplication application(nullptr);
    const QString path = application.resourcePath(kind, "ignored");
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // the memory registry to later tests. Without a fake, previous is null and must not be
    // installed.
    if (fake)
        HxRegistry::setSystem(std::move(previous));
    QCOMPARE(path, expected);
}

void tst_HxApplication::progress_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shownText");
    QTest::newRow("half") << 0.5 << "Loading" << 0.5 << "Loading";
    // Values have a limited resolution: 0.0004 is shown as 0.0, while 0.25 and 0.5 come back
    // unchanged.
    QTest::newRow("belowOneStep") << 0.0004 << "x" << 0.0 << "x";
    QTest::newRow("emptyTextKeepsPrevious") << 0.25 << "" << 0.25 << "previous";
    QTest::newRow("aboveOneClamped") << 1.7 << "x" << 1.0 << "x";
    QTest::newRow("negativeClamped") << -0.2 << "x" << 0.0 << "x";
    QTest::newRow("hugeClamped") << 1e12 << "x" << 1.0 << "x";
    // NaN fails every ordered comparison, so a clamp made of < and > alone can let it through; 0.0
    // is expected.
    QTest::newRow("notANumber") << std::numeric_limits<double>::quiet_NaN() << "x" << 0.0 << "x";
}

void tst_HxApplication::progress()
{
    QFETCH(double, fraction);
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(QString, shownText);

    HxApplication application(nullptr);
    application.setProgressText("previous");
    // No row expects 0.9, so every row changes the value and the spy must count exactly one
    // signal. Starting at a row's own result would give none.
    application.progressValueObject()->setValue(0.9);
    QSignalSpy spy(application.progressValueObject(), &QGuiValue::valueChangedSignal);
    QVERIFY(!application.reportProgress(fraction, text));
    QCOMPARE(application.progressValue(), value);
    QCOMPARE(application.progressText(), shownText);
    QCOMPARE(spy.count(), 1);

    // The return value of reportProgress carries the cancel flag: false above, true from here on,
    // with the progress still handled.
    application.setCancelled(true);
    QVERIFY(application.reportProgress(fraction, text));
    QCOMPARE(spy.count(), 1); // the same fraction again changes nothing
}

void tst_HxApplication::progressEventEdges()
{
    HxApplication application(nullptr);
    auto *event = new HxProgressEvent(&application);
    // One above QEvent::User, which is 1000.
    QCOMPARE(int(event->type()), 1001);
    QCOMPARE(event->sender(), &application);
    event->setProgress(0, 5, QString());
    // Starts away from 0.0, so the result below can come only from the event.
    application.progressValueObject()->setValue(0.5);
    QVERIFY(!application.handleProgressEvent(event)); // no division by a zero total
    QCOMPARE(application.progressValue(), 0.0);

    event = new HxProgressEvent(&application);
    // The first number is the total: 25 of 10 would be 2.5, which is clamped to 1.0.
    event->setProgress(10, 25, QString());
    application.handleProgressEvent(event);
    QCOMPARE(application.progressValue(), 1.0);
}

void tst_HxApplication::lifetime()
{
    QCOMPARE(HxApplication::instance(), nullptr);
    // A QPointer turns null when its object is deleted, so the deletion can be seen without
    // touching freed memory.
    QPointer<QObject> queued = new QObject;
    {
        HxApplication application(nullptr);
        QCOMPARE(HxApplication::instance(), &application);
        QVERIFY(application.garbageCollector());
        QCOMPARE(application.skinIndex(), 0);
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Veltra Orvo Performer"));
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Tarnwick"));
        // Looked up by name, since a type must be registered before queued signals can carry it.
        QVERIFY(QMetaType::type("QTextCursor") != QMetaType::UnknownType);
        application.garbageCollector()->enqueue(queued);
        // The queue keeps both entries for the same object, so the count is 2, yet the object may
        // be deleted only once.
        application.garbageCollector()->enqueue(queued);
        QCOMPARE(application.garbageCollector()->queuedCount(), 2);
    }
    QCOMPARE(HxApplication::instance(), nullptr);
    QVERIFY(queued.isNull()); // deleted once, with the collector
}

void tst_HxApplication::cipherFollowsSetting()
{
    // Also removed at the start, because a failed check returns before the removal at the end.
    userSettings().remove(HxApplication::CipherKeySetting);
    {
        HxApplication application(nullptr);
        QCOMPARE(application.cipher(), nullptr);
    }
    const QByteArray key = "Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4zAb7dEf0hIj3kLm6nOp9q";
    QCOMPARE(key.size(), 52);
    userSettings().setValue(HxApplication::CipherKeySetting, QString::fromLatin1(key));
    HxApplication application(nullptr);
    QVERIFY(application.cipher());
    // The key can't be read back from the cipher, so a second one is built from the same bytes and
    // both encrypt the block (1, 2). encryptBlock overwrites its arguments, hence the two pairs.
    const HxBlowfish expected(key);
    std::uint32_t l1 = 1, r1 = 2, l2 = 1, r2 = 2;
    application.cipher()->encryptBlock(&l1, &r1);
    expected.encryptBlock(&l2, &r2);
    QCOMPARE(l1, l2);
    QCOMPARE(r1, r2);
    userSettings().remove(HxApplication::CipherKeySetting);
}

void tst_HxApplication::listenersHearChangesOnly()
{
    HxApplicationBase application;
    QStringList heard;
    RecordingListener first(application, heard);
    RecordingListener second(application, heard);
    application.setApplicationId("before");
    application.addListener(&first);
    application.addListener(&second);
    // A listener added twice is called twice, so with the second listener each change below is
    // heard three times.
    application.addListener(&first);
    application.setApplicationId("before");
    // Silent because the application starts out active; setting an equal value calls nobody.
    application.setActive(true);
    QVERIFY(heard.isEmpty());
    application.setApplicationId("after");
    application.setActive(false);
    QCOMPARE(heard, (QStringList{"after", "after", "after", "inactive", "inactive", "inactive"}));

    heard.clear();
    // One removal drops both entries of the first listener: the next changes are heard once each,
    // by the second.
    application.removeListener(&first);
    application.setApplicationId("again");
    application.setActive(true);
    QCOMPARE(heard, (QStringList{"again", "active"}));
}

void tst_HxApplication::collectorDeletesEachQueuedObjectOnce()
{
    HxGarbageCollector collector;
    QPointer<QObject> twice = new QObject;
    QPointer<QObject> once = new QObject;
    collector.enqueue(twice);
    collector.enqueue(once);
    collector.enqueue(twice);
    // Called by name, which works only while timerShot is known to the meta-object system.
    // Collector and caller share a thread, so it runs before invokeMethod returns and the result
    // can be checked at once.
    QVERIFY(QMetaObject::invokeMethod(&collector, "timerShot"));
    QVERIFY(!twice && !once); // a second delete of the same object would abort under ASan
    QCOMPARE(collector.queuedCount(), 0);
    QPointer<QObject> later = new QObject;
    collector.enqueue(later);
    // Queuing alone deletes nothing; the object goes on the next timerShot, which also shows the
    // collector works again after a first run.
    QVERIFY(later);
    collector.timerShot();
    QVERIFY(!later);
}

QTEST_GUILESS_MAIN(tst_HxApplication)
#include "tst_hxapplication.moc"
