/*
 * Loads the app library and binds the engine's exported functions by name, so nothing of it is
 * linked into the host. The constructor does the work: it fills a local table and copies it into
 * the object only when no name is missing, which is why loaded() can judge the whole table by one
 * pointer. A failed load or a missing name leaves a text in error(). The pointers handed out by
 * api() are good only while this object lives, since its destructor unloads the library.
 */
#include "EngineLibrary.h"

namespace lumivesta::host {

namespace {

template <typename Function>
bool resolve(HMODULE module, const char *name, Function &function, std::wstring &missing)
{
    // The step through void * keeps compilers from warning about a cast between unlike function
    // types.
    function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    if (!function) {
        if (!missing.empty())
            missing += L", ";
        // Export names are plain ASCII, so widening them byte by byte gives the right text.
        missing += std::wstring(name, name + strlen(name));
    }
    return function != nullptr;
}

} // namespace

void restrictLibrarySearch()
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

EngineLibrary::EngineLibrary(const std::wstring &path)
{
    // The library's own dependencies (Qt, libmpv) come from its folder, the program's folder
    // and the system folder only: a library of the same name in the current folder or on the
    // PATH is never picked up.
    m_module = LoadLibraryExW(path.c_str(), nullptr,
                              LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR
                                  | LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
    if (!m_module) {
        m_error = L"The app library " + path + L" could not be loaded (error " + std::to_wstring(GetLastError())
                  + L").";
        return;
    }
    EngineApi api;
    std::wstring missing;
    resolve(m_module, "LvEngineCreate", api.engineCreate, missing);
    resolve(m_module, "LvEngineDestroy", api.engineDestroy, missing);
    resolve(m_module, "LvEngineSetNextFrameCallback", api.setNextFrameCallback, missing);
    resolve(m_module, "LvEngineReloadSystemFonts", api.reloadSystemFonts, missing);
    resolve(m_module, "LvEngineReloadOutputStreams", api.reloadOutputStreams, missing);
    resolve(m_module, "LvViewControllerCreate", api.controllerCreate, missing);
    resolve(m_module, "LvViewControllerDestroy", api.controllerDestroy, missing);
    resolve(m_module, "LvViewControllerGetEngine", api.controllerEngine, missing);
    resolve(m_module, "LvViewControllerGetNativeWindow", api.controllerNativeWindow, missing);
    resolve(m_module, "LvViewControllerHandleTopLevelMessage", api.handleTopLevelMessage, missing);
    resolve(m_module, "LvViewControllerForceRedraw", api.forceRedraw, missing);
    if (!missing.empty()) {
        m_error = L"The app library " + path + L" lacks the engine interface (" + missing + L").";
        // m_api is still empty here, so loaded() is false; the module itself stays loaded until
        // the destructor frees it.
        return;
    }
    m_api = api;
}

EngineLibrary::~EngineLibrary()
{
    if (m_module)
        FreeLibrary(m_module);
}

} // namespace lumivesta::host
