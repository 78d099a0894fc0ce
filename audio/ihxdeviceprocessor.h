#pragma once

// What the driver object runs for every buffer period of a loaded driver: the audio device
// that pulls the graph. Audio thread only; wait-free, no allocation.
class IHxDeviceProcessor
{
public:
    virtual ~IHxDeviceProcessor() = default;
    // Reads the driver object's input buffers and fills its output buffers for this period.
    virtual void processBuffer() = 0;
};
