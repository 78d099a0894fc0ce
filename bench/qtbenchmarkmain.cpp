#include <QCoreApplication>

#include <benchmark/benchmark.h>

// The main of every benchmark whose code runs timers, socket threads or queued calls: those
// want an application object for the whole run.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
