#include "net/datagram/hxhostaddress.h"

#include <QStringList>

HxHostAddress::HxHostAddress(quint16 port)
    : m_port(port)
{}

HxHostAddress::HxHostAddress(const QString &host, quint16 port, const QString &label)
    : m_host(host)
    , m_label(label)
    , m_port(port)
{}

HxHostAddress::HxHostAddress(const HxHostAddress &other)
    : m_host(other.host())
    , m_port(other.port())
{}

HxHostAddress::~HxHostAddress() = default;

// The texts are shared between threads by reference count. Qt's out-of-line assignment
// counts inside the library, where the race checker cannot see it, and would report the
// free of a text another thread has just let go of. A copy swapped in under the lock keeps
// every count in the inline copy and destructor, and the old text is let go of outside it.
void HxHostAddress::setHost(const QString &host)
{
    QString text(host);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_host.swap(text);
    }
}

void HxHostAddress::assign(const HxHostAddress &other)
{
    if (&other == this)
        return;
    // Read the other first so the two locks are never held together.
    const QString host = other.host();
    setHost(host);
    setPort(other.port());
}

void HxHostAddress::setLabel(const QString &label)
{
    QString text(label);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_label.swap(text);
    }
}

QString HxHostAddress::host() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_host;
}

QString HxHostAddress::label() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_label;
}

void HxHostAddress::setPort(quint16 port)
{
    m_port.store(port);
}

quint16 HxHostAddress::port() const
{
    return m_port.load();
}

bool HxHostAddress::equals(const HxHostAddress &other) const
{
    return port() == other.port() && host() == other.host();
}

bool HxHostAddress::isNull() const
{
    return host().isEmpty();
}

bool HxHostAddress::isPrivate() const
{
    const QString text = host();
    if (text.startsWith(QLatin1String("10.")) || text.startsWith(QLatin1String("192.168.")))
        return true;
    if (!text.startsWith(QLatin1String("172.")))
        return false;
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return false;
    bool ok = false;
    const int second = parts.at(1).toInt(&ok, 10);
    return ok && second >= 16 && second <= 31;
}
