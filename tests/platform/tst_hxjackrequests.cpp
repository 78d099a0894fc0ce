#include "platform/hxjackrequests.h"

#include <QStringList>
#include <QTest>

#include <future>
#include <mutex>

namespace {

// What the requests' handlers did, in order, from whatever thread they ran on.
struct Journal
{
    void add(const QString &entry)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        entries << entry;
    }
    QStringList taken()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }

    std::mutex mutex;
    QStringList entries;
};

// A request whose server answers only once told to.
struct SilentServer
{
    std::function<int()> request(int answer)
    {
        return [future = released, answer] {
            future.wait();
            return answer;
        };
    }
    void answer() { release.set_value(); }

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
};

// Waits, without holding the turn a moment longer than it takes, until every request of the
// process has ended and the turn is free.
bool turnComesBack()
{
    std::future<void> taken
        = std::async(std::launch::async, [] { HxJackRequests::callInTurn([] {}); });
    return taken.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

} // namespace

// Requests of the process take turns; each ends answered, left on its server, or not made,
// and whatever a request that did not answer leaves behind is done, in turn, once the
// server answers again.
class tst_HxJackRequests : public QObject
{
    Q_OBJECT

private slots:
    void answeredInTime();
    void leftRequestHoldsTheTurnAndLaterOnesAreNotMade();
    void turnThatDoesNotComeInTimeIsNotMade();
};

void tst_HxJackRequests::answeredInTime()
{
    Journal journal;
    int answer = 0;
    const auto outcome = HxJackRequests::ask<int>(
        [] { return 42; }, [&](const int &) { journal.add(QStringLiteral("late")); },
        [&] { journal.add(QStringLiteral("unmade")); }, &answer);
    QCOMPARE(int(outcome), int(HxJackRequests::Outcome::Answered));
    QCOMPARE(answer, 42);
    QVERIFY(turnComesBack());
    QVERIFY(journal.taken().isEmpty());
}

void tst_HxJackRequests::leftRequestHoldsTheTurnAndLaterOnesAreNotMade()
{
    Journal journal;
    SilentServer server;
    int answer = 0;
    const auto left = HxJackRequests::ask<int>(
        server.request(7),
        [&](const int &late) { journal.add(QStringLiteral("late %1").arg(late)); },
        [&] { journal.add(QStringLiteral("unmade first")); }, &answer);
    QCOMPARE(int(left), int(HxJackRequests::Outcome::Left));
    QCOMPARE(answer, 0);

    // The server is known to be silent: the next request is not made, and what it leaves
    // waits for the server with the turn.
    bool asked = false;
    std::future<HxJackRequests::Outcome> next = std::async(std::launch::async, [&] {
        return HxJackRequests::ask<int>(
            [&] {
                asked = true;
                return 1;
            },
            [&](const int &) { journal.add(QStringLiteral("late second")); },
            [&] { journal.add(QStringLiteral("unmade second")); }, &answer);
    });
    QVERIFY(next.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    QCOMPARE(int(next.get()), int(HxJackRequests::Outcome::NotMade));
    QVERIFY(journal.taken().isEmpty());

    server.answer();
    QVERIFY(turnComesBack());
    QVERIFY(!asked);
    // The left request undoes its late answer first, then what the one not made left.
    QCOMPARE(journal.taken(), (QStringList{"late 7", "unmade second"}));
}

void tst_HxJackRequests::turnThatDoesNotComeInTimeIsNotMade()
{
    // Another call of the process holds the turn past the request's bound, not a request
    // left on a server: the request waits its bound, then is not made.
    Journal journal;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    std::future<void> holder = std::async(std::launch::async, [&] {
        HxJackRequests::callInTurn([&] {
            holding.set_value();
            released.wait();
            journal.add(QStringLiteral("holder done"));
        });
    });
    holding.get_future().wait();
    int answer = 0;
    const auto outcome = HxJackRequests::ask<int>(
        [] { return 3; }, [&](const int &) { journal.add(QStringLiteral("late")); },
        [&] { journal.add(QStringLiteral("unmade")); }, &answer);
    QCOMPARE(int(outcome), int(HxJackRequests::Outcome::NotMade));
    release.set_value();
    holder.wait();
    QVERIFY(turnComesBack());
    QCOMPARE(journal.taken(), (QStringList{"holder done", "unmade"}));
}

QTEST_GUILESS_MAIN(tst_HxJackRequests)
#include "tst_hxjackrequests.moc"
