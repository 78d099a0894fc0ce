#pragma once

#include <jack/jack.h>

#include <QByteArray>

// The entry points of the JACK client library, looked up at run time so that the program
// starts, and offers its other drivers, on machines without JACK. Only the functions the
// JACK driver calls are resolved.
class HxJackLibrary
{
public:
    static constexpr const char *DefaultFileName = "libjack.so.0";

    // GUI thread. Loads fileName and resolves every entry point; false with a reason in
    // *error when the library is missing or lacks one of them.
    bool load(const char *fileName, QByteArray *error);
    bool isLoaded() const { return m_loaded; }

    decltype(&::jack_client_open) clientOpen = nullptr;
    decltype(&::jack_client_close) clientClose = nullptr;
    decltype(&::jack_get_client_name) clientName = nullptr;
    decltype(&::jack_client_name_size) clientNameSize = nullptr;
    decltype(&::jack_activate) activate = nullptr;
    decltype(&::jack_deactivate) deactivate = nullptr;
    decltype(&::jack_get_buffer_size) bufferSize = nullptr;
    decltype(&::jack_get_sample_rate) sampleRate = nullptr;
    decltype(&::jack_port_register) portRegister = nullptr;
    decltype(&::jack_port_get_buffer) portBuffer = nullptr;
    decltype(&::jack_port_name) portName = nullptr;
    decltype(&::jack_port_get_latency_range) portLatencyRange = nullptr;
    decltype(&::jack_get_ports) ports = nullptr;
    decltype(&::jack_free) freeMemory = nullptr;
    decltype(&::jack_connect) connect = nullptr;
    decltype(&::jack_set_process_callback) setProcessCallback = nullptr;
    decltype(&::jack_set_buffer_size_callback) setBufferSizeCallback = nullptr;
    decltype(&::jack_set_sample_rate_callback) setSampleRateCallback = nullptr;
    decltype(&::jack_on_info_shutdown) onInfoShutdown = nullptr;
    decltype(&::jack_get_cycle_times) cycleTimes = nullptr;
    decltype(&::jack_last_frame_time) lastFrameTime = nullptr;
    decltype(&::jack_get_time) currentTime = nullptr;

private:
    bool m_loaded = false;
};
