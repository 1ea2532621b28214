#pragma once

// Marks what the app library exports: its entry point and the runtime the UI tests drive.
#if defined(_WIN32)
#define LV_EXPORT __declspec(dllexport)
#else
#define LV_EXPORT __attribute__((visibility("default")))
#endif
