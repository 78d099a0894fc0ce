/*
 * Holds the process-wide registry pointer, built on first use and replaceable, and implements the
 * in-memory key tree. The tree is one flat map from normalised path to key, in which a parent
 * lists the map keys of its children. Writers go through ensure(), which creates what is missing;
 * readers go through find(), which hides keys marked unopenable.
 */
#include "platform/hxregistry.h"

namespace {
std::unique_ptr<HxRegistry> &systemRegistry()
{
    static std::unique_ptr<HxRegistry> registry;
    return registry;
}
} // namespace

HxRegistry &HxRegistry::system()
{
    std::unique_ptr<HxRegistry> &registry = systemRegistry();
    // A null left by setSystem() lands here too, so the platform's registry is built afresh on the
    // next call.
    if (!registry)
        registry = createPlatformRegistry();
    return *registry;
}

// A reference obtained earlier from system() stays valid only while the caller keeps the returned
// pointer.
std::unique_ptr<HxRegistry> HxRegistry::setSystem(std::unique_ptr<HxRegistry> registry)
{
    std::unique_ptr<HxRegistry> previous = std::move(systemRegistry());
    systemRegistry() = std::move(registry);
    return previous;
}

// LocalMachine with "Software\ASIO\" gives "0:software\asio". The root's number keeps equal paths
// under different roots apart, and doubled or trailing separators make no difference.
QString HxMemoryRegistry::normalise(Root root, const QString &path)
{
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
        parts << part.toLower();
    return QString::number(int(root)) + QLatin1Char(':') + parts.join(QLatin1Char('\\'));
}

HxMemoryRegistry::Key *HxMemoryRegistry::ensure(Root root, const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString parentKey = normalise(root, QString());
    Key *key = &m_keys[parentKey];
    QString walked;
    for (const QString &part : parts) {
        walked += (walked.isEmpty() ? QString() : QStringLiteral("\\")) + part;
        const QString childKey = normalise(root, walked);
        // Only a new key is named and linked to its parent, so a repeated path keeps its first
        // spelling and is listed once.
        if (!m_keys.contains(childKey)) {
            m_keys[childKey].name = part;
            m_keys[parentKey].children << childKey;
        }
        key = &m_keys[childKey];
        parentKey = childKey;
    }
    return key;
}

const HxMemoryRegistry::Key *HxMemoryRegistry::find(Root root, const QString &path) const
{
    const auto it = m_keys.constFind(normalise(root, path));
    // Only the key itself is tested: the children of an unopenable key can still be found.
    if (it == m_keys.constEnd() || !it->openable)
        return nullptr;
    return &*it;
}

void HxMemoryRegistry::setValue(Root root, const QString &path, const QString &name,
                                const QString &value)
{
    ensure(root, path)->values.insert(name.toLower(), value);
}

void HxMemoryRegistry::addKey(Root root, const QString &path)
{
    ensure(root, path);
}

void HxMemoryRegistry::setUnopenable(Root root, const QString &path)
{
    ensure(root, path)->openable = false;
}

bool HxMemoryRegistry::keyExists(Root root, const QString &path) const
{
    return find(root, path) != nullptr;
}

QStringList HxMemoryRegistry::subKeys(Root root, const QString &path) const
{
    QStringList names;
    if (const Key *key = find(root, path)) {
        // Names come straight from the map, so an unopenable child is listed as well.
        for (const QString &child : key->children)
            names << m_keys.value(child).name;
    }
    return names;
}

bool HxMemoryRegistry::value(Root root, const QString &path, const QString &name,
                             QString *out) const
{
    const Key *key = find(root, path);
    if (!key)
        return false;
    const auto it = key->values.constFind(name.toLower());
    if (it == key->values.constEnd())
        return false;
    *out = *it;
    return true;
}
