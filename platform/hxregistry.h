#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

// A read-only view of the system's configuration tree of keys and named text values, as
// the driver list and the program-folder lookup read it. Key paths use "\" between
// levels and, like the tree they stand in for, compare without regard to case.
class HxRegistry
{
public:
    enum class Root { LocalMachine, ClassesRoot };

    virtual ~HxRegistry() = default;

    // Any thread. False when the key does not exist or cannot be opened.
    virtual bool keyExists(Root root, const QString &path) const = 0;
    // Any thread. Names of the direct sub-keys, in the tree's order; empty when none.
    virtual QStringList subKeys(Root root, const QString &path) const = 0;
    // Any thread. An empty name reads the key's default value. False when missing.
    virtual bool value(Root root, const QString &path, const QString &name, QString *out) const = 0;

    // GUI thread. The registry the program reads; tests put their own in its place.
    static HxRegistry &system();
    // GUI thread. Replaces the system registry (null restores the platform's own);
    // returns the one replaced so a test can put it back.
    static std::unique_ptr<HxRegistry> setSystem(std::unique_ptr<HxRegistry> registry);
};

// A registry held in memory: the platform's built-in table and the tests' fixtures.
class HxMemoryRegistry : public HxRegistry
{
public:
    // Creates the key and its parents as needed.
    void setValue(Root root, const QString &path, const QString &name, const QString &value);
    void addKey(Root root, const QString &path);
    // Makes an existing key fail to open, as a key without read access does.
    void setUnopenable(Root root, const QString &path);

    bool keyExists(Root root, const QString &path) const override;
    QStringList subKeys(Root root, const QString &path) const override;
    bool value(Root root, const QString &path, const QString &name, QString *out) const override;

private:
    struct Key
    {
        QString name;                  // as first written
        QStringList children;          // lower-case paths, in order of creation
        QMap<QString, QString> values; // lower-case name -> value
        bool openable = true;
    };
    static QString normalise(Root root, const QString &path);
    Key *ensure(Root root, const QString &path);
    const Key *find(Root root, const QString &path) const;

    QMap<QString, Key> m_keys;
};

// The platform's own registry, made on first use.
std::unique_ptr<HxRegistry> createPlatformRegistry();
