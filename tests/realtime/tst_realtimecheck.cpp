/*
 * Checks the real-time check itself by having this program break each rule in a child process. The
 * test starts its own executable again with --violate and a kind; main() then passes the kind to
 * violate(), which commits that one act under the period mark and returns. The check's exit
 * handler turns any counted act into a message and exit code 1, which the parent compares with the
 * row's expectation. A second test stays in process and shows that an unmarked thread adds nothing
 * to the counts.
 */
#include "core/hxmutex.h"
#include "platform/hxrealtime.h"
#include "tests/realtime/realtimecheck.h"

#include <QProcess>
#include <QTest>
#include <QVector>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Keeps the compiler from dropping an allocation whose result is never used.
void *volatile s_sink = nullptr;

class Emitter : public QObject
{
    Q_OBJECT

signals:
    void fired();

public:
    void fire() { emit fired(); }
};

// Runs one forbidden act under the period mark; the child's exit shows what the check made
// of it.
int violate(const char *kind)
{
    // Allocated before the mark goes up, so the realloc and free kinds have a block to act on and
    // only the act itself is counted.
    void *kept = std::malloc(16);
    HxMutex engineMutex;
    std::mutex plainMutex;
    Emitter emitter;
    {
        const HxRealtime::PeriodScope period;
        const auto is = [kind](const char *name) {
            return std::strcmp(kind, name) == 0;
        };
        if (is("malloc")) {
            s_sink = std::malloc(32);
        } else if (is("calloc")) {
            s_sink = std::calloc(4, 8);
        } else if (is("realloc")) {
            kept = std::realloc(kept, 4096);
        } else if (is("free")) {
            std::free(kept);
            // Makes the final free() a no-op; otherwise this kind would free the block twice.
            kept = nullptr;
        } else if (is("posix_memalign")) {
            void *aligned = nullptr;
            if (posix_memalign(&aligned, 64, 64) == 0)
                s_sink = aligned;
        } else if (is("aligned_alloc")) {
            s_sink = std::aligned_alloc(64, 64);
        } else if (is("new")) {
            s_sink = new int(1);
        } else if (is("qvector")) {
            // The first append allocates, and the vector dies inside this branch, so its free
            // falls under the mark too.
            QVector<int> grown;
            grown.append(1);
        } else if (is("hxmutex")) {
            const std::lock_guard<HxMutex> locker(engineMutex);
        } else if (is("stdmutex")) {
            const std::lock_guard<std::mutex> locker(plainMutex);
        } else if (is("signal")) {
            emitter.fire();
        } else if (is("allowed")) {
            // What a period may do: try a lock and work on its own memory.
            if (engineMutex.try_lock())
                engineMutex.unlock();
            char scratch[64];
            std::memset(scratch, 1, sizeof(scratch));
            s_sink = scratch[3] ? nullptr : kept;
        }
    }
    std::free(kept);
    return 0;
}

} // namespace

class tst_RealtimeCheck : public QObject
{
    Q_OBJECT

private slots:
    void eachForbiddenActFailsTheProcess_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("fails");
        for (const char *kind :
             {"malloc", "calloc", "realloc", "free", "posix_memalign", "aligned_alloc", "new",
              "qvector", "hxmutex", "stdmutex", "signal"})
            QTest::newRow(kind) << QString::fromLatin1(kind) << true;
        QTest::newRow("allowed") << QStringLiteral("allowed") << false;
    }

    void eachForbiddenActFailsTheProcess()
    {
        QFETCH(QString, kind);
        QFETCH(bool, fails);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--violate"), kind});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray errors = child.readAllStandardError();
        // The check ends the process with _exit(1), which is still a normal exit, so a crashed
        // child fails here and is not taken for a caught act.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode() != 0, fails);
        QCOMPARE(errors.contains("FAIL! real-time check"), fails);
    }

    // Off the mark, everything is allowed and nothing is counted.
    void unmarkedThreadIsNotCounted()
    {
        const RealtimeCheck::Counts before = RealtimeCheck::counts();
        std::unique_ptr<int> allocated(new int(2));
        HxMutex mutex;
        mutex.lock();
        mutex.unlock();
        Emitter().fire();
        // Counts are process-wide, so the total is compared with the one taken at the start, not
        // with zero.
        QCOMPARE(RealtimeCheck::counts().total(), before.total());
    }
};

int main(int argc, char **argv)
{
    // Handled before any application object exists: the child runs only the one act and never
    // enters Qt Test.
    if (argc == 3 && std::strcmp(argv[1], "--violate") == 0)
        return violate(argv[2]);
    QCoreApplication app(argc, argv);
    tst_RealtimeCheck test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_realtimecheck.moc"
