/*
 * Keeps mute and solo consistent over a list of clients that join on construction and leave on
 * destruction. A request passes from the client to the server, which updates the state fields and
 * then calls applyMute() and applySolo() with the busy flag set. While m_soloActive is set, mute
 * requests are turned into solo requests, and m_savedMute holds what returns when the last solo
 * ends.
 */
#include "audio/mixer/hxaudiosoloserver.h"

#include "audio/mixer/iaudiosoloclient.h"

#include <QScopedValueRollback>

IAudioSoloClient::IAudioSoloClient(HxObject *owner)
    : m_owner(owner)
    , m_server(HxAudioSoloServer::instance())
{
    if (m_server)
        m_server->addClient(this);
}

// The derived part is already destroyed here, so the pure virtual apply calls must no longer reach
// this object.
IAudioSoloClient::~IAudioSoloClient()
{
    leaveSoloServer();
}

void IAudioSoloClient::requestMute(bool on)
{
    if (m_server)
        m_server->setMute(this, on);
}

void IAudioSoloClient::requestSolo(bool on)
{
    if (m_server)
        m_server->setSolo(this, on);
}

void IAudioSoloClient::leaveSoloServer()
{
    if (m_server)
        m_server->removeClient(this);
}

HxAudioSoloServer::HxAudioSoloServer(HxObject *owner)
    : HxObject(owner)
    , HxSingleton<HxAudioSoloServer>(this)
{
    setClassName("HxAudioSoloServer");
}

HxAudioSoloServer::~HxAudioSoloServer()
{
    for (IAudioSoloClient *client : qAsConst(m_clients))
        client->m_server = nullptr;
    m_clients.clear();
}

template<typename Apply> void HxAudioSoloServer::applyTo(IAudioSoloClient *client, Apply apply)
{
    const QScopedValueRollback<bool> busy(client->m_busy, true);
    apply();
}

void HxAudioSoloServer::setMute(IAudioSoloClient *client, bool on)
{
    if (!client || client->m_busy)
        return;
    // Mute on becomes solo off and mute off becomes solo on. m_savedMute stays untouched, so the
    // mutes from before the solo survive.
    if (m_soloActive) {
        setSolo(client, !on);
        return;
    }
    client->m_savedMute = on;
    client->m_muted = on;
    applyTo(client, [client, on] { client->applyMute(on); });
}

void HxAudioSoloServer::setSolo(IAudioSoloClient *client, bool on)
{
    if (!client || client->m_busy)
        return;
    if (!m_soloActive && on) {
        // Saved before any mute is forced. With A muted and B open, soloing B saves true and
        // false, and un-soloing B gives both back.
        for (IAudioSoloClient *other : qAsConst(m_clients))
            other->m_savedMute = other->m_muted;
        const QList<IAudioSoloClient *> clients = m_clients;
        for (IAudioSoloClient *other : clients) {
            if (other == client)
                continue;
            other->m_muted = true;
            applyTo(other, [other] {
                other->applyMute(true);
                other->applySolo(false);
            });
        }
        m_soloActive = true;
    } else if (m_soloActive && !on) {
        bool othersSoloed = false;
        for (const IAudioSoloClient *other : qAsConst(m_clients)) {
            if (other != client && other->m_soloed)
                othersSoloed = true;
        }
        if (!othersSoloed) {
            // A copy, so an apply call that changes m_clients does not disturb the loop.
            const QList<IAudioSoloClient *> clients = m_clients;
            for (IAudioSoloClient *other : clients) {
                other->m_muted = other->m_savedMute;
                applyTo(other, [other] {
                    other->applySolo(false);
                    other->applyMute(other->m_muted);
                });
            }
            // Cleared before the final apply below, which would otherwise mute the client again
            // after its saved mute was restored.
            m_soloActive = false;
        }
    }
    client->m_soloed = on;
    applyTo(client, [this, client, on] {
        client->applySolo(on);
        if (on)
            client->applyMute(false);
        else if (m_soloActive)
            client->applyMute(true);
    });
}

void HxAudioSoloServer::clearSolo()
{
    if (!m_soloActive)
        return;
    // With A and B soloed, un-soloing A still finds B and mutes A; un-soloing B then finds nobody
    // and restores both.
    const QList<IAudioSoloClient *> clients = m_clients;
    for (IAudioSoloClient *client : clients) {
        if (client->m_soloed && m_clients.contains(client))
            setSolo(client, false);
    }
}

void HxAudioSoloServer::clearMute()
{
    if (m_soloActive)
        return;
    const QList<IAudioSoloClient *> clients = m_clients;
    for (IAudioSoloClient *client : clients) {
        if (!client->m_muted)
            continue;
        // The saved mute is cleared too, keeping it equal to the current one outside a solo.
        client->m_savedMute = false;
        client->m_muted = false;
        applyTo(client, [client] { client->applyMute(false); });
    }
}

void HxAudioSoloServer::addClient(IAudioSoloClient *client)
{
    if (client)
        m_clients.append(client);
}

void HxAudioSoloServer::removeClient(IAudioSoloClient *client)
{
    m_clients.removeAll(client);
}
