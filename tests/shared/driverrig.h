#pragma once

#include "audio/driver/asiodriverlist.h"
#include "audio/driver/hxabstractaudio.h"
#include "audio/driver/iaudioclient.h"
#include "audio/driver/ihxdeviceprocessor.h"
#include "platform/hxclassfactory.h"
#include "platform/hxregistry.h"
#include "platform/hxscripteddriver.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <memory>

// Installed drivers for a test: a registry table and a factory that makes scripted drivers.
// It must outlive every driver list made from it.
struct DriverRig
{
    HxMemoryRegistry registry;
    HxClassFactory factory;

    static QString driversKey(const QString &key)
    {
        return QStringLiteral("software\\asio\\") + key;
    }

    // A driver listed under key, described as name, whose server file exists.
    std::shared_ptr<HxDriverScript> add(const QString &name, const QString &key = QString())
    {
        auto script = std::make_shared<HxDriverScript>();
        script->name = name.toLatin1();
        const QUuid id = QUuid::createUuid();
        const QString k = driversKey(key.isEmpty() ? name : key);
        registry.setValue(HxRegistry::Root::LocalMachine, k, QStringLiteral("clsid"),
                          id.toString());
        registry.setValue(HxRegistry::Root::LocalMachine, k, QStringLiteral("description"), name);
        registry.setValue(HxRegistry::Root::ClassesRoot,
                          QStringLiteral("clsid\\") + id.toString()
                              + QStringLiteral("\\InprocServer32"),
                          QString(), QCoreApplication::applicationFilePath());
        factory.registerClass(id, [script](std::unique_ptr<IHxAudioDriver> *driver) {
            *driver = std::make_unique<HxScriptedDriver>(script);
            return HxDriverResult::Ok;
        });
        return script;
    }

    // A listed driver whose creation fails with code.
    void addFailing(const QString &name, std::int32_t code)
    {
        const QUuid id = QUuid::createUuid();
        registry.setValue(HxRegistry::Root::LocalMachine, driversKey(name), QStringLiteral("clsid"),
                          id.toString());
        registry.setValue(HxRegistry::Root::ClassesRoot,
                          QStringLiteral("clsid\\") + id.toString()
                              + QStringLiteral("\\InprocServer32"),
                          QString(), QCoreApplication::applicationFilePath());
        factory.registerClass(id, [code](std::unique_ptr<IHxAudioDriver> *) { return code; });
    }

    std::unique_ptr<AsioDriverList> list() const
    {
        return std::make_unique<AsioDriverList>(registry, factory);
    }
};

// The audio system's side: records what it is told, with the driver name at that moment.
struct RecordingClient : IAudioClient
{
    HxAbstractAudio *audio = nullptr;
    QStringList calls;

    void audioDeviceAboutToChange() override { calls << QStringLiteral("aboutToChange"); }
    void audioDeviceChanged() override
    {
        calls << QStringLiteral("changed:") + (audio ? audio->driverName() : QString());
    }
    void driverResetFailed(const QString &driverName, const QString &reason) override
    {
        calls << QStringLiteral("resetFailed:") + driverName + QStringLiteral(": ") + reason;
    }
};

// A device processor that writes a constant into every output channel it is given.
struct ConstantDevice : IHxDeviceProcessor
{
    explicit ConstantDevice(HxAbstractAudio *a)
        : audio(a)
    {}
    void processBuffer() override
    {
        periods.fetch_add(1);
        for (int c = 0; c < 8; ++c) {
            if (float *out = audio->outputChannelBuffer(c))
                std::fill(out, out + audio->bufferSize(), value);
        }
    }
    HxAbstractAudio *audio;
    float value = 0.25f;
    std::atomic<int> periods{0};
};

inline int countEntries(const QStringList &log, const QString &prefix)
{
    return int(std::count_if(log.begin(), log.end(),
                             [&](const QString &e) { return e.startsWith(prefix); }));
}
