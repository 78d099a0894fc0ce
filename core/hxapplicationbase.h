#pragma once

#include <string>
#include <vector>

class IHxApplicationListener;

// Identity and activation of the application, with the listeners that follow them.
class HxApplicationBase
{
public:
    HxApplicationBase() = default;
    virtual ~HxApplicationBase() = default;

    // GUI thread. Notifies every listener, in order, when the identifier changes.
    virtual void setApplicationId(const std::string &id);
    std::string applicationId() const { return m_applicationId; }

    // GUI thread. Notifies every listener, in order, when the flag changes.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    // GUI thread. A listener may be added twice; removal drops every entry of it.
    void addListener(IHxApplicationListener *listener);
    void removeListener(IHxApplicationListener *listener);

private:
    std::vector<IHxApplicationListener *> m_listeners;
    std::string m_applicationId;
    bool m_active = true;
};
