#pragma once

#include <QString>
#include <QtGlobal>

class HxHostAddress;

// The broker client as the media connection and the login view see it: registration with
// the broker, the attempt to reach a studio, and the names involved. GUI thread unless an
// implementation says otherwise.
class HxNetConnect
{
public:
    virtual ~HxNetConnect() = default;

    // The status after the call (127 ok, negative while nothing usable came back).
    virtual int registerUser(const HxHostAddress &broker, const HxHostAddress &relay,
                             quint16 localPort, const QString &name, const QString &password)
        = 0;
    virtual void unregisterUser() = 0;
    virtual int connectToStudio(const QString &studioKey) = 0;
    virtual int connectDirect(const HxHostAddress &peer) = 0;
    virtual void disconnectPeer() = 0;
    virtual QString registerReplyText() const = 0;
    virtual void receiveConnectionPacket(const char *data, int length) = 0;
    virtual bool isRegistered() const = 0;
    // Any thread. True while an attempt to reach a studio runs.
    virtual bool isConnecting() const = 0;
    virtual QString peerName() const = 0;
    virtual void setTargetName(const QString &name) { (void)name; }
    virtual void setUsePassword(bool on) = 0;
    virtual bool usePassword() const = 0;
    virtual void setUserName(const QString &name) = 0;
    virtual QString userName() const = 0;
};
