/*
 * Checks how HxTransport writes times as text and what fillTimeInfo reports. The formatTime rows
 * give a bare transport a tempo and time signature and compare strings; flags and fields use a
 * TransportRig, whose driver supplies the time and whose tick carries out posted requests. Because
 * fillTimeInfo compares the playing state with the one it last reported, the number and order of
 * calls to it matter.
 */
#include "tests/shared/transportrig.h"

#include <QTest>

#include <cmath>

class tst_HxTransportTimeInfo : public QObject
{
    Q_OBJECT

private slots:
    void formatTime_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("bars");
        QTest::addColumn<bool>("shortForm");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<double>("numerator");
        QTest::addColumn<double>("denominator");
        QTest::addColumn<QString>("expected");
        auto code = [](const char *name, double s, bool shortForm, const char *text) {
            QTest::newRow(name) << s << false << shortForm << false << 4.0 << 4.0 << text;
        };
        // 3725.5 s is 1 h, 2 min and 5.5 s; the last field counts hundredths, so the half second
        // reads 50.
        code("hoursMinutesSeconds", 3725.5, false, "01:02:05:50");
        code("fiveSeconds", 5.0, false, "00:00:05:00");
        code("minusFive", -5.0, false, "-0:00:05:00");
        code("minusZeroIsNotNegative", -0.0, false, "00:00:00:00");
        // 40000 s is 11 h, 6 min and 40 s. The sign takes the first of the two hour columns, so
        // two-digit hours no longer fit and an exclamation mark replaces them.
        code("tenHoursBackHidesHours", -40000.0, false, "-!:06:40:00");
        code("tenHoursBackShort", -40000.0, true, "-!:06:40");
        code("short", 3725.5, true, "01:02:05");
        code("negativeShort", -5.0, true, "-0:00:05");
        code("notANumber", std::nan(""), false, "00:00:00:00");
        QTest::newRow("compactHasNoEffectOnTimeCode")
            << 5.0 << false << true << true << 4.0 << 4.0 << "00:00:05";

        // The double parameters convert the integer literals in the rows below; an int streamed
        // straight into a double column would fail Qt Test's type check.
        auto bar = [](const char *name, double s, bool shortForm, bool compact, double n, double d,
                      const char *text) {
            QTest::newRow(name) << s << true << shortForm << compact << n << d << text;
        };
        bar("barsAtZero", 0.0, false, false, 4, 4, "0001.1.1");
        // At tempo 120 a quarter lasts 0.5 s, so 2.25 s is 4.5 quarters: one full 4/4 bar and half
        // a beat, or two sixteenths. Fields count from one, hence 2.1.3.
        bar("barsTwoAndAQuarterSeconds", 2.25, false, false, 4, 4, "0002.1.3");
        bar("sixEight", 1.5, false, false, 6, 8, "0002.1.1");
        bar("threeFour", 2.25, false, false, 3, 4, "0002.2.3");
        bar("denominator16WidensBeat", 0.0, false, false, 4, 16, "0001. 1.1");
        // -3 s is -6 quarters. Bars round down to -2, and the beat counts forward from that bar's
        // start: two quarters in is beat 3.
        bar("negativeBars", -3.0, false, false, 4, 4, "-002.3.1");
        bar("negativeBarsShort", -3.0, true, false, 4, 4, "-  2.3");
        bar("barsShort", 2.25, true, false, 4, 4, "   2.1");
        bar("barsShortCompact", 2.25, true, true, 4, 4, "2.1");
        // An unusable signature falls back to a bar of four quarters. Numerator 3 makes this
        // visible, since 3/4 gives 0002.2.3 for the same time.
        bar("denominatorZeroUsesFourQuarters", 2.25, false, false, 3, 0, "0002.1.3");
        bar("numeratorZeroUsesFourQuarters", 2.25, false, false, 0, 4, "0002.1.3");
        bar("infiniteNumeratorUsesFourQuarters", 2.25, false, false, HUGE_VAL, 8, "0002.1.3");
    }

    void formatTime()
    {
        QFETCH(double, seconds);
        QFETCH(bool, bars);
        QFETCH(bool, shortForm);
        QFETCH(bool, compact);
        QFETCH(double, numerator);
        QFETCH(double, denominator);
        QFETCH(QString, expected);
        HxTransport transport;
        transport.setTempo(120.0);
        transport.applyTimeSignature(numerator, denominator);
        QCOMPARE(transport.formatTime(seconds, bars, shortForm, compact), expected);
    }

    void flags_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<uint>("first");
        QTest::addColumn<uint>("second");
        // 0x7700 is set in every row. Of the low bits, 0x1 marks a playing state that differs from
        // the last one reported, 0x2 playing, 0x4 cycle and 0x8 record.
        QTest::newRow("stopped") << "" << 0x7700u << 0x7700u;
        QTest::newRow("startReportedOnce") << "play" << 0x7703u << 0x7702u;
        QTest::newRow("stopReportedOnce") << "play,fill,stop" << 0x7701u << 0x7700u;
        // No report falls between start and stop, so the state matches the last one reported and
        // 0x1 stays clear.
        QTest::newRow("startAndStopBetweenCalls") << "play,stop" << 0x7700u << 0x7700u;
        QTest::newRow("cycle") << "cycle" << 0x7704u << 0x7704u;
        QTest::newRow("record") << "record" << 0x7708u << 0x7708u;
        QTest::newRow("playingRecordingCycling") << "cycle,record,play" << 0x770Fu << 0x770Eu;
    }

    void flags()
    {
        QFETCH(QString, steps);
        QFETCH(uint, first);
        QFETCH(uint, second);
        TransportRig rig;
        rig.transport->setRecordOffOnStop(false);
        rig.transport->fillTimeInfo(); // the state so far has been reported
        for (const QString &step : steps.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("play")) {
                rig.transport->requestStartAt(-1.0);
                rig.tick();
            } else if (step == QLatin1String("fill")) {
                rig.transport->fillTimeInfo();
            } else if (step == QLatin1String("stop")) {
                rig.transport->stop();
            } else if (step == QLatin1String("cycle")) {
                rig.set(TransportValue::Cycle, 1.0);
            } else {
                rig.set(TransportValue::Record, 1.0);
            }
        }
        QCOMPARE(uint(rig.transport->fillTimeInfo().flags), first);
        // Nothing happens between the two calls, so only 0x1 may drop out; the state bits must
        // stay.
        QCOMPARE(uint(rig.transport->fillTimeInfo().flags), second);
    }

    void fields()
    {
        TransportRig rig;
        HxTransport &t = *rig.transport;
        rig.driver.setRate(44100.0);
        rig.set(TransportValue::Tempo, 90.0);
        t.setTimeSignature(7.0, 8.0);
        t.requestStartAt(2.0);
        rig.tick();
        rig.run(1.0);
        // Started at 2 s and run for 1 s, the transport stands at 3 s: sample 132300 at 44100 Hz,
        // and quarter 4.5 at tempo 90, which is 1.5 quarters a second.
        const TransportTimeInfo info = t.fillTimeInfo();
        QCOMPARE(info.samplePosition, 3.0 * 44100.0);
        QCOMPARE(info.sampleRate, 44100.0);
        QCOMPARE(info.systemTime, rig.driver.systemTimeNs() * 1e-9);
        QVERIFY(std::abs(info.quarterPosition - 3.0 * 1.5) < 1e-9);
        QCOMPARE(info.tempo, 90.0);
        QCOMPARE(info.barStartQuarters, 0.0);
        // The cycle runs from 8 s to 16 s but is reported in quarters, here 12 and 24.
        QCOMPARE(info.cycleStartQuarters, 8.0 * 1.5);
        QCOMPARE(info.cycleEndQuarters, 16.0 * 1.5);
        QCOMPARE(info.timeSignatureNumerator, 7);
        QCOMPARE(info.timeSignatureDenominator, 8);
        QCOMPARE(info.timecodeOffset, 0);
        QCOMPARE(info.timecodeFrameRate, 2);
        QCOMPARE(info.clockOffset, 0);
        QCOMPARE(t.samplePosition(), std::int64_t(3 * 44100));
        QCOMPARE(t.secondsPerBeat(), 60.0 / 90.0 * 4.0 / 8.0);
        QCOMPARE(t.quartersPerBar(), 3.5);
    }
};

QTEST_GUILESS_MAIN(tst_HxTransportTimeInfo)
#include "tst_hxtransport_timeinfo.moc"
