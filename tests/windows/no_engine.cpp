// A library that is not the app library: it lacks the engine interface.
extern "C" __declspec(dllexport) int lumivesta_not_an_engine()
{
    return 0;
}
