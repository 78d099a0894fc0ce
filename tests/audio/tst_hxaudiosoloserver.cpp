#include "audio/mixer/hxaudiochannel.h"
#include "audio/mixer/hxaudiosoloserver.h"
#include "core/qguivalue.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A solo server with ordinary channels A, B and C; B was muted by the user beforehand.
struct SoloRig
{
    SoloRig()
        : server(std::make_unique<HxAudioSoloServer>())
        , a(std::make_unique<HxAudioChannel>())
        , b(std::make_unique<HxAudioChannel>())
        , c(std::make_unique<HxAudioChannel>())
    {
        set(*b, "Mute", 1.0);
    }
    ~SoloRig()
    {
        a.reset();
        b.reset();
        c.reset();
    }
    static void set(HxAudioChannel &channel, const char *name, double number)
    {
        channel.valueByName(QString::fromLatin1(name))->setValue(number);
    }
    static double get(HxAudioChannel &channel, const char *name)
    {
        return channel.valueByName(QString::fromLatin1(name))->value();
    }
    // "Mute" of A, B and C as a string of 0s and 1s.
    QString mutes() const
    {
        QString s;
        for (HxAudioChannel *ch : {a.get(), b.get(), c.get()})
            s += get(*ch, "Mute") > 0.0 ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }
    QString solos() const
    {
        QString s;
        for (HxAudioChannel *ch : {a.get(), b.get(), c.get()})
            s += get(*ch, "Solo") > 0.0 ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }

    std::unique_ptr<HxAudioSoloServer> server;
    std::unique_ptr<HxAudioChannel> a;
    std::unique_ptr<HxAudioChannel> b;
    std::unique_ptr<HxAudioChannel> c;
};

} // namespace

class tst_HxAudioSoloServer : public QObject
{
    Q_OBJECT

private slots:
    void soloSavesMutesOthersAndRestores();
    void mutingDuringSoloTakesOutOfSolo();
    void clearMuteWaitsForSoloToEnd();
    void clearSoloRestoresTheSavedMutes();
    void defaultOutputChannelSoloSnapsBack();
    void clientsForgetADeadServer();
    void removedClientsAreLeftAlone();
};

void tst_HxAudioSoloServer::soloSavesMutesOthersAndRestores()
{
    SoloRig rig;
    QCOMPARE(rig.server->clients().size(), 3);
    QCOMPARE(rig.mutes(), QStringLiteral("010"));

    SoloRig::set(*rig.a, "Solo", 1.0);
    QVERIFY(rig.server->isSoloActive());
    QCOMPARE(rig.mutes(), QStringLiteral("011"));
    QCOMPARE(rig.solos(), QStringLiteral("100"));
    QVERIFY(rig.b->savedMute());
    QVERIFY(!rig.c->savedMute());

    SoloRig::set(*rig.b, "Solo", 1.0);
    QCOMPARE(rig.mutes(), QStringLiteral("001"));
    QCOMPARE(rig.solos(), QStringLiteral("110"));

    SoloRig::set(*rig.a, "Solo", 0.0); // B is still soloed
    QVERIFY(rig.server->isSoloActive());
    QCOMPARE(rig.mutes(), QStringLiteral("101"));
    QCOMPARE(rig.solos(), QStringLiteral("010"));

    SoloRig::set(*rig.b, "Solo", 0.0); // the last solo: saved mutes come back
    QVERIFY(!rig.server->isSoloActive());
    QCOMPARE(rig.mutes(), QStringLiteral("010"));
    QCOMPARE(rig.solos(), QStringLiteral("000"));
}

void tst_HxAudioSoloServer::mutingDuringSoloTakesOutOfSolo()
{
    SoloRig rig;
    SoloRig::set(*rig.a, "Solo", 1.0);
    // Unmuting C while A is soloed solos C as well.
    SoloRig::set(*rig.c, "Mute", 0.0);
    QCOMPARE(rig.solos(), QStringLiteral("101"));
    QCOMPARE(rig.mutes(), QStringLiteral("010"));
    // Muting A takes A out of the solo; C remains soloed.
    SoloRig::set(*rig.a, "Mute", 1.0);
    QCOMPARE(rig.solos(), QStringLiteral("001"));
    QCOMPARE(rig.mutes(), QStringLiteral("110"));
    QVERIFY(rig.server->isSoloActive());
    // Muting C, the last soloed channel, ends the solo and restores the saved mutes.
    SoloRig::set(*rig.c, "Mute", 1.0);
    QVERIFY(!rig.server->isSoloActive());
    QCOMPARE(rig.solos(), QStringLiteral("000"));
    QCOMPARE(rig.mutes(), QStringLiteral("010"));
}

void tst_HxAudioSoloServer::clearMuteWaitsForSoloToEnd()
{
    SoloRig rig;
    SoloRig::set(*rig.a, "Solo", 1.0);
    rig.server->clearMute();
    QCOMPARE(rig.mutes(), QStringLiteral("011"));
    SoloRig::set(*rig.a, "Solo", 0.0);
    rig.server->clearMute();
    QCOMPARE(rig.mutes(), QStringLiteral("000"));
    QVERIFY(!rig.b->savedMute());
}

void tst_HxAudioSoloServer::clearSoloRestoresTheSavedMutes()
{
    SoloRig rig;
    SoloRig::set(*rig.a, "Solo", 1.0);
    SoloRig::set(*rig.c, "Solo", 1.0);
    rig.server->clearSolo();
    QVERIFY(!rig.server->isSoloActive());
    QCOMPARE(rig.solos(), QStringLiteral("000"));
    QCOMPARE(rig.mutes(), QStringLiteral("010"));
}

void tst_HxAudioSoloServer::defaultOutputChannelSoloSnapsBack()
{
    SoloRig rig;
    HxAudioChannel made(HxAudioChannel::DefaultOutputKind);
    QVERIFY(!made.valueByName(QStringLiteral("Solo")));
    QVERIFY(!rig.server->clients().contains(&made));

    // A channel that gets the output kind later keeps its "Solo" value, which snaps back.
    HxAudioChannel output;
    output.setKind(HxAudioChannel::DefaultOutputKind);
    QVERIFY(!rig.server->clients().contains(&output));
    QSignalSpy changes(output.valueByName(QStringLiteral("Solo")), &QGuiValue::valueChangedSignal);
    SoloRig::set(output, "Solo", 1.0);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(SoloRig::get(output, "Solo"), 0.0);
    QVERIFY(!rig.server->isSoloActive());
    QCOMPARE(rig.mutes(), QStringLiteral("010"));

    // Muting it still works, also during a solo of the others, and solos nothing.
    SoloRig::set(*rig.a, "Solo", 1.0);
    SoloRig::set(output, "Mute", 1.0);
    QCOMPARE(SoloRig::get(output, "Mute"), 1.0);
    QCOMPARE(rig.solos(), QStringLiteral("100"));
}

void tst_HxAudioSoloServer::clientsForgetADeadServer()
{
    auto server = std::make_unique<HxAudioSoloServer>();
    HxAudioChannel channel;
    QCOMPARE(channel.soloServer(), server.get());
    server.reset();
    QVERIFY(!channel.soloServer());
    channel.valueByName(QStringLiteral("Solo"))->setValue(1.0); // no server: nothing to ask
    QCOMPARE(channel.valueByName(QStringLiteral("Mute"))->value(), 0.0);
}

// A client taken off the list, or destroyed, during a solo is neither muted nor restored.
void tst_HxAudioSoloServer::removedClientsAreLeftAlone()
{
    SoloRig rig;
    rig.server->removeClient(rig.c.get());
    SoloRig::set(*rig.a, "Solo", 1.0);
    QCOMPARE(rig.mutes(), QStringLiteral("010"));
    rig.b.reset();
    SoloRig::set(*rig.c, "Mute", 1.0);
    SoloRig::set(*rig.a, "Solo", 0.0);
    QCOMPARE(SoloRig::get(*rig.a, "Mute"), 0.0);
    QCOMPARE(SoloRig::get(*rig.c, "Mute"), 1.0);
    QCOMPARE(SoloRig::get(*rig.c, "Solo"), 0.0);
}

QTEST_GUILESS_MAIN(tst_HxAudioSoloServer)
#include "tst_hxaudiosoloserver.moc"
