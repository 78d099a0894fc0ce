/*
 * Checks that a value container hands lookups to a linked container for as long as that one lives,
 * and that bus type, position and values survive a trip through XML attributes. Each test makes a
 * fake audio system first and so destroys it last, after the containers. Values are stored under
 * their names, so the loading side adds its value before it reads.
 */
#include "audio/graph/hxaudiobuffer.h"
#include "audio/graph/hxaudiovaluecontainer.h"
#include "core/qguivalue.h"
#include "tests/shared/graphrig.h"

#include <QDomDocument>
#include <QTest>

class tst_HxAudioValueContainer : public QObject
{
    Q_OBJECT

private slots:
    void linkAnswersWithTheOtherValuesUntilItDies();
    void attributesCarryBusTypeAndValues();
};

void tst_HxAudioValueContainer::linkAnswersWithTheOtherValuesUntilItDies()
{
    auto system = makeFakeSystem();
    HxAudioValueContainer own;
    QGuiValue *mine = own.addValue(QStringLiteral("Volume"), 1, 0.5, true, false);
    auto *other = new HxAudioValueContainer;
    QGuiValue *theirs = other->addValue(QStringLiteral("Volume"), 1, 0.25, true, false);
    QCOMPARE(own.valueByName(QStringLiteral("Volume")), mine);
    // Both sides hold the same name and id, so the pointer that comes back shows which container
    // answered.
    own.setLinkedContainer(other);
    QCOMPARE(own.linkedContainer(), other);
    QCOMPARE(own.valueByName(QStringLiteral("Volume")), theirs);
    QCOMPARE(own.valueById(1), theirs);
    QCOMPARE(own.values(), QList<QGuiValue *>{theirs});
    // The link has to clear itself here; a pointer kept to the deleted container would be followed
    // by the lookups below.
    delete other;
    QVERIFY(!own.linkedContainer());
    QCOMPARE(own.valueByName(QStringLiteral("Volume")), mine);
    QCOMPARE(own.valueById(1), mine);
}

void tst_HxAudioValueContainer::attributesCarryBusTypeAndValues()
{
    auto system = makeFakeSystem();
    QDomDocument document;
    QDomElement node = document.createElement(QStringLiteral("HxAudioValueContainer"));
    QDomElement properties = document.createElement(QStringLiteral("properties"));
    node.appendChild(properties);
    {
        HxAudioValueContainer saved;
        saved.addValue(QStringLiteral("Pan"), 2, 0.75, true, false);
        saved.setBusType(HxAudioBuffer::Stereo);
        saved.setX(12);
        QVERIFY(saved.saveAttributes(node, properties));
    }
    // The bus type is stored as its number, which for stereo equals the channel count checked
    // after loading.
    QCOMPARE(properties.attribute(QStringLiteral("busType")), QStringLiteral("2"));
    QCOMPARE(properties.attribute(QStringLiteral("x")), QStringLiteral("12"));
    QVERIFY(properties.hasAttribute(QStringLiteral("Pan")));

    HxAudioValueContainer loaded;
    // Starts at 0.0, so the 0.75 at the end can only have come from the attributes.
    QGuiValue *pan = loaded.addValue(QStringLiteral("Pan"), 2, 0.0, true, false);
    QVERIFY(loaded.loadAttributes(node, properties));
    QCOMPARE(loaded.busType(), int(HxAudioBuffer::Stereo));
    QCOMPARE(loaded.channelCount(), 2);
    QCOMPARE(loaded.x(), 12);
    QCOMPARE(pan->value(), 0.75);
}

QTEST_MAIN(tst_HxAudioValueContainer)
#include "tst_hxaudiovaluecontainer.moc"
