#pragma once

#include "core/hxobject.h"
#include "core/hxsingleton.h"

#include <QList>

class IAudioSoloClient;

// Arbitrates mute and solo across its clients: the first solo remembers everybody's mute
// and mutes the others, the last un-solo puts the remembered mutes back, and muting a
// channel while solo is active takes it out of the solo instead. GUI thread.
class HxAudioSoloServer : public HxObject, public HxSingleton<HxAudioSoloServer>
{
public:
    explicit HxAudioSoloServer(HxObject *owner = nullptr);
    // Clients still listed forget the server, so none asks a dead one.
    ~HxAudioSoloServer() override;

    virtual void setMute(IAudioSoloClient *client, bool on);
    virtual void setSolo(IAudioSoloClient *client, bool on);
    // Un-solos every soloed client; the last one restores the saved mutes.
    virtual void clearSolo();
    // Unmutes everybody; nothing while solo is active.
    virtual void clearMute();

    // Appends without a duplicate check.
    void addClient(IAudioSoloClient *client);
    void removeClient(IAudioSoloClient *client);
    QList<IAudioSoloClient *> clients() const { return m_clients; }
    bool isSoloActive() const { return m_soloActive; }

private:
    // Sets the client's busy flag around its apply calls, so the changes it makes to its
    // own values do not come back here as new requests.
    template<typename Apply> static void applyTo(IAudioSoloClient *client, Apply apply);

    QList<IAudioSoloClient *> m_clients;
    bool m_soloActive = false;
};
