#include "core/hxnodebase.h"

#include <atomic>

namespace {
// Nodes are built on the GUI thread and, for the audio graph, on whichever thread builds
// a process; the counter hands out each id once either way.
std::atomic<int> nextNodeId{1};
} // namespace

HxNodeBase::HxNodeBase()
    : m_nodeId(nextNodeId.fetch_add(1))
{}

QDomDocument HxNodeBase::toDocument(const QString &)
{
    return QDomDocument();
}

QDomDocument HxNodeBase::ownerDocument()
{
    return QDomDocument();
}
