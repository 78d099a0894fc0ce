#pragma once

// What the driver object runs for every buffer period of a loaded driver: the audio device
// that pulls the graph. Audio thread only; wait-free, no allocation.
class IHxDeviceProcessor
{
public:
    virtual ~IHxDeviceProcessor() = default;
    // Reads the driver object's input buffers and fills its output buffers for this period.
    virtual void processBuffer() = 0;
    // GUI thread. Its driver was given up while the processor may still be inside one of
    // its own calls; it is deleted later, and meanwhile nobody should find it.
    virtual void retire() {}
};
