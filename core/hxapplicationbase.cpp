/*
 * Holds the application's identifier and active flag and tells the registered listeners when
 * either changes. Both setters store the new value before they notify, so a listener that reads it
 * back gets the new one. Listeners are kept as plain pointers and are not owned.
 */
#include "core/hxapplicationbase.h"

#include "core/ihxapplicationlistener.h"

#include <algorithm>

void HxApplicationBase::setApplicationId(const std::string &id)
{
    if (id == m_applicationId)
        return;
    m_applicationId = id;
    // A listener may remove itself while being told; walk a copy.
    const auto listeners = m_listeners;
    for (IHxApplicationListener *listener : listeners)
        listener->applicationIdChanged();
}

void HxApplicationBase::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    const auto listeners = m_listeners;
    for (IHxApplicationListener *listener : listeners)
        listener->activationChanged();
}

void HxApplicationBase::addListener(IHxApplicationListener *listener)
{
    m_listeners.push_back(listener);
}

void HxApplicationBase::removeListener(IHxApplicationListener *listener)
{
    // Drops duplicates too and keeps the others in order; an unknown listener changes nothing.
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
}
