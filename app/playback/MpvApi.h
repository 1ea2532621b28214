#pragma once

#include <mpv/client.h>
#include <mpv/render_gl.h>

namespace lumivesta {

// The libmpv functions the player uses. libmpv, and the two hundred libraries it brings
// (FFmpeg, sound output, subtitles), are loaded when the first lesson opens rather than
// linked: linked, they cost every start of the app a quarter of a second and 35 MiB that a
// student who only browses the course never uses.
#define LV_MPV_FUNCTIONS(X)                                                                                            \
    X(client_api_version)                                                                                              \
    X(error_string)                                                                                                    \
    X(free)                                                                                                            \
    X(create)                                                                                                          \
    X(initialize)                                                                                                      \
    X(terminate_destroy)                                                                                               \
    X(set_option_string)                                                                                               \
    X(set_property)                                                                                                    \
    X(set_property_string)                                                                                             \
    X(set_property_async)                                                                                              \
    X(get_property_string)                                                                                             \
    X(command_async)                                                                                                   \
    X(observe_property)                                                                                                \
    X(request_log_messages)                                                                                            \
    X(wait_event)                                                                                                      \
    X(set_wakeup_callback)                                                                                             \
    X(render_context_create)                                                                                           \
    X(render_context_set_update_callback)                                                                              \
    X(render_context_render)                                                                                           \
    X(render_context_free)

struct MpvApi {
#define LV_MPV_MEMBER(name) decltype(&::mpv_##name) name = nullptr;
    LV_MPV_FUNCTIONS(LV_MPV_MEMBER)
#undef LV_MPV_MEMBER

    // The library's functions, loaded on the first call. Throws std::runtime_error naming
    // what could not be found; later calls try again.
    static const MpvApi &get();
};

// Shorthand for the call sites: mpv().create().
inline const MpvApi &mpv()
{
    return MpvApi::get();
}

} // namespace lumivesta
