#pragma once

#include <QString>

class HxBusNode;

// One pin of a device port: one driver channel. GUI thread; read on the audio thread
// through the copies the buses keep, never changed while processing runs.
class HxPinNode
{
public:
    // Direction is copied from the port.
    HxPinNode(HxBusNode *port, const QString &label, int index);
    virtual ~HxPinNode();

    HxPinNode(const HxPinNode &) = delete;
    HxPinNode &operator=(const HxPinNode &) = delete;

    virtual QString label() const;
    // 0 for the left or only pin, 1 for the right one.
    virtual int index() const;
    virtual void setName(const QString &name);
    virtual QString name() const;
    virtual void setChannel(int channel);
    virtual int channel() const;
    // 1 input, 2 output.
    virtual int direction() const;

private:
    QString m_label;
    QString m_name;
    int m_direction = 0;
    int m_index = 0;
    int m_channel = 0;
};
