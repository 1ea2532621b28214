// Defaults of the sanitizer build's test programs, read by the sanitizer runtime at start.

// Leaks it does not report: memory that libraries of the system (the D-Bus client, libmpv's
// audio and SDL back ends, fonts) keep until the process ends, and the frame of a request
// still in flight when a test closes the app (its coroutine never resumes: QCoro's wait for a
// reply, or ApiService::open once the reply went with its manager).
extern "C" __attribute__((used, visibility("default"))) const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libSDL2\n"
           "leak:librubberband\n"
           "leak:libfontconfig\n"
           "leak:libQCoro6Network\n"
           "leak:lumivesta::ApiService::open\n"
           "leak:lumivesta::AccountApi::getEntitlements\n";
}

#ifdef LV_UI_TEST
// Windows load and unload graphics drivers whose allocations cannot be named, so leak
// detection is left to the tests without a window; memory errors are caught everywhere.
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
    return "detect_leaks=0";
}
#endif
