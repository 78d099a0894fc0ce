#pragma once

class HxAudioSoloServer;
class HxObject;

// One party of the mute/solo arbitration. The server decides who is muted and soloed and
// tells the client through applyMute() and applySolo(); the client asks through
// requestMute() and requestSolo(). The state fields belong to the server, which sets them
// around its apply calls. GUI thread.
class IAudioSoloClient
{
public:
    // Registers with the solo server when one exists.
    explicit IAudioSoloClient(HxObject *owner);
    // Leaves the server's list.
    virtual ~IAudioSoloClient();

    IAudioSoloClient(const IAudioSoloClient &) = delete;
    IAudioSoloClient &operator=(const IAudioSoloClient &) = delete;

    virtual void applyMute(bool on) = 0;
    virtual void applySolo(bool on) = 0;
    // Nothing without a server; ignored by the server while it applies a state here.
    virtual void requestMute(bool on);
    virtual void requestSolo(bool on);

    bool isMuted() const { return m_muted; }
    bool isSoloed() const { return m_soloed; }
    bool savedMute() const { return m_savedMute; }
    bool isBusy() const { return m_busy; }
    HxAudioSoloServer *soloServer() const { return m_server; }
    HxObject *soloOwner() const { return m_owner; }

protected:
    // Takes the client off the server's list; the client keeps asking the server.
    void leaveSoloServer();

private:
    friend class HxAudioSoloServer;

    HxObject *m_owner = nullptr;
    HxAudioSoloServer *m_server = nullptr;
    bool m_muted = false;
    bool m_soloed = false;
    bool m_savedMute = false;
    bool m_busy = false;
};
