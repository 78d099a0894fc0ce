#pragma once

#include <QString>

#include <atomic>
#include <mutex>

// A host (name or dotted IPv4 text), a free label and a port. Socket threads and the GUI
// thread read and replace it concurrently; every accessor is safe from any thread.
class HxHostAddress
{
public:
    explicit HxHostAddress(quint16 port = 0);
    HxHostAddress(const QString &host, quint16 port, const QString &label = QString());
    // Takes host and port; the label stays empty.
    HxHostAddress(const HxHostAddress &other);
    HxHostAddress &operator=(const HxHostAddress &) = delete;
    virtual ~HxHostAddress();

    // Any thread.
    virtual void setHost(const QString &host);
    // Any thread. Host and port of other; the label stays.
    virtual void assign(const HxHostAddress &other);
    virtual void setLabel(const QString &label);
    virtual QString host() const;
    virtual QString label() const;
    virtual void setPort(quint16 port);
    virtual quint16 port() const;
    // Same host text (exact, case-sensitive) and port; labels do not count.
    virtual bool equals(const HxHostAddress &other) const;
    virtual bool isNull() const;
    // Any thread. Hosts in 10/8, 192.168/16 and 172.16/12, judged on the text alone.
    virtual bool isPrivate() const;

private:
    QString m_host;  // guarded by m_lock
    QString m_label; // guarded by m_lock
    mutable std::mutex m_lock;
    std::atomic<quint16> m_port{0};
};
