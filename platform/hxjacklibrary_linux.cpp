/*
 * Opens the JACK client library with dlopen and fills the function pointers of HxJackLibrary by
 * symbol name. A load counts as done only when every lookup succeeded; otherwise the caller gets a
 * reason and may try again. HxJackLink copies the whole object, so the pointers must stay valid
 * for as long as any copy is in use.
 */
#include "platform/hxjacklibrary.h"

#include <dlfcn.h>

namespace {

// Function is deduced from the member passed in, so the cast follows the JACK header's prototype;
// nothing checks that the name belongs to that member. Only the first failed name is kept in
// *missing.
template<typename Function>
bool resolve(void *handle, const char *name, Function *function, QByteArray *missing)
{
    *function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!*function && missing->isEmpty())
        *missing = name;
    return *function != nullptr;
}

} // namespace

bool HxJackLibrary::load(const char *fileName, QByteArray *error)
{
    // Once loaded, a further call ignores fileName and leaves *error as it was.
    if (m_loaded)
        return true;
    // The handle is never closed: the loader counts references, so loading again costs
    // nothing, and unloading a library whose threads a closed client has only just ended
    // would gain nothing but risk.
    void *handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so it is called once and the result kept; it may
        // be null.
        const char *reason = dlerror();
        *error = QByteArray("The JACK library ") + fileName + " could not be loaded"
                 + (reason ? QByteArray(": ") + reason : QByteArray());
        return false;
    }
    // Lookups go on after a failure: if jack_connect and jack_get_time are both absent, the error
    // names jack_connect, which is looked up first.
    QByteArray missing;
    resolve(handle, "jack_client_open", &clientOpen, &missing);
    resolve(handle, "jack_client_close", &clientClose, &missing);
    resolve(handle, "jack_get_client_name", &clientName, &missing);
    resolve(handle, "jack_client_name_size", &clientNameSize, &missing);
    resolve(handle, "jack_activate", &activate, &missing);
    resolve(handle, "jack_deactivate", &deactivate, &missing);
    resolve(handle, "jack_get_buffer_size", &bufferSize, &missing);
    resolve(handle, "jack_get_sample_rate", &sampleRate, &missing);
    resolve(handle, "jack_port_register", &portRegister, &missing);
    resolve(handle, "jack_port_get_buffer", &portBuffer, &missing);
    resolve(handle, "jack_port_name", &portName, &missing);
    resolve(handle, "jack_port_get_latency_range", &portLatencyRange, &missing);
    resolve(handle, "jack_get_ports", &ports, &missing);
    resolve(handle, "jack_free", &freeMemory, &missing);
    resolve(handle, "jack_connect", &connect, &missing);
    resolve(handle, "jack_set_process_callback", &setProcessCallback, &missing);
    resolve(handle, "jack_set_buffer_size_callback", &setBufferSizeCallback, &missing);
    resolve(handle, "jack_set_sample_rate_callback", &setSampleRateCallback, &missing);
    resolve(handle, "jack_on_info_shutdown", &onInfoShutdown, &missing);
    resolve(handle, "jack_get_cycle_times", &cycleTimes, &missing);
    resolve(handle, "jack_last_frame_time", &lastFrameTime, &missing);
    resolve(handle, "jack_get_time", &currentTime, &missing);
    // Pointers already found stay set on failure, so isLoaded, not a single pointer, tells whether
    // the library is usable.
    if (!missing.isEmpty()) {
        *error = QByteArray("The JACK library ") + fileName + " lacks " + missing;
        return false;
    }
    m_loaded = true;
    return true;
}
