#pragma once

#include "platform/hxvideomediatype.h"

// The filter a capture session feeds: it chooses among the source's media types and takes
// every sample on the session's capture thread.
class IHxSampleFilter
{
public:
    virtual ~IHxSampleFilter() = default;
    // Thread that builds the session. True when the filter takes this type.
    virtual bool checkInputType(const HxVideoMediaType &type) = 0;
    // Thread that builds the session. The type the session agreed on with the source.
    virtual void setMediaType(const HxVideoMediaType &type) = 0;
    // Capture thread. The sample's bytes are valid only during the call.
    virtual void receive(const HxVideoSample &sample) = 0;
};
