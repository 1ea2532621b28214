/* The UI engine as the Windows host sees it: a short C interface that the app library
 * (data\app.dll) exports. The host holds no app logic; it makes a window, asks the engine for
 * a view of that window's client size, makes the view's native window its child and forwards
 * what the view needs to know about the top-level window. Plain C so that the host and the
 * library may be built by different compilers. */
#ifndef LUMIVESTA_ENGINE_H
#define LUMIVESTA_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define LV_ENGINE_CALL __cdecl
#if defined(LV_ENGINE_IMPLEMENTATION)
#define LV_ENGINE_API __declspec(dllexport)
#else
#define LV_ENGINE_API
#endif
#else
#define LV_ENGINE_CALL
#define LV_ENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LvEngine LvEngine;
typedef struct LvViewController LvViewController;

/* What the engine is made from: paths are UTF-8, relative to the program's folder or absolute;
 * the arguments are the command line after the program path, UTF-8, in order. */
typedef struct LvEngineProject {
    size_t struct_size; /* sizeof(LvEngineProject): lets either side grow the record later */
    const char *assets_path;
    const char *icu_data_path;
    const char *app_library_path;
    int argument_count;
    const char *const *arguments;
} LvEngineProject;

typedef enum LvEngineStatus {
    LV_ENGINE_CREATED = 0,
    /* Another run of the app took over (one app per account): the host ends quietly with 0. */
    LV_ENGINE_HANDED_OVER = 1,
    /* The engine could not start; the reason is in the message buffer. */
    LV_ENGINE_FAILED = 2
} LvEngineStatus;

typedef void(LV_ENGINE_CALL *LvFrameCallback)(void *user_data);

/* Makes the engine. On failure returns null, sets *status and writes a UTF-8 reason of at most
 * message_size - 1 bytes (terminated) into message when one is given. */
LV_ENGINE_API LvEngine *LV_ENGINE_CALL LvEngineCreate(const LvEngineProject *project, LvEngineStatus *status,
                                                      char *message, size_t message_size);
/* Ends an engine that no view controller has taken over. */
LV_ENGINE_API void LV_ENGINE_CALL LvEngineDestroy(LvEngine *engine);
/* Runs callback once, on the UI thread, after the engine has drawn its next frame. */
LV_ENGINE_API int LV_ENGINE_CALL LvEngineSetNextFrameCallback(LvEngine *engine, LvFrameCallback callback,
                                                              void *user_data);
/* The system's fonts changed: the engine reads them again. */
LV_ENGINE_API void LV_ENGINE_CALL LvEngineReloadSystemFonts(LvEngine *engine);
/* A console was attached after the process started: the library's output follows it. */
LV_ENGINE_API void LV_ENGINE_CALL LvEngineReloadOutputStreams(void);

/* Makes the view of an engine, width x height physical pixels; the controller takes the engine
 * over (it ends with the controller). Null when no view can be made. */
LV_ENGINE_API LvViewController *LV_ENGINE_CALL LvViewControllerCreate(int width, int height, LvEngine *engine);
LV_ENGINE_API void LV_ENGINE_CALL LvViewControllerDestroy(LvViewController *controller);
LV_ENGINE_API LvEngine *LV_ENGINE_CALL LvViewControllerGetEngine(LvViewController *controller);
/* The view's native window (an HWND on Windows), for the host to make its child. */
LV_ENGINE_API void *LV_ENGINE_CALL LvViewControllerGetNativeWindow(LvViewController *controller);
/* Offers a message of the top-level window. Non-zero when the view handled it; *result is then
 * what the window procedure returns. */
LV_ENGINE_API int LV_ENGINE_CALL LvViewControllerHandleTopLevelMessage(LvViewController *controller, void *window,
                                                                       unsigned int message, uintptr_t wparam,
                                                                       intptr_t lparam, intptr_t *result);
LV_ENGINE_API void LV_ENGINE_CALL LvViewControllerForceRedraw(LvViewController *controller);

#ifdef __cplusplus
}
#endif

#endif
