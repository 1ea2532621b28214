# Cross-builds the Windows program from Debian with mingw-w64 (the windows-host preset).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(lv_mingw x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex in the C++ runtime.
set(CMAKE_C_COMPILER ${lv_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${lv_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${lv_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${lv_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
