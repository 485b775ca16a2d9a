// setenv and unsetenv for the tests built for Windows, whose C library lacks them. _putenv_s
// changes the C library's copy (what getenv reads) and the process's environment block (what the
// system and the OS layer read) together; the C library cannot hold an empty value (it removes
// the variable instead), so the block is given that one directly. Included into every test
// source by the build.
#pragma once

#include <stdlib.h>

#ifdef __cplusplus
// The system's function, declared here so that the tests need not include the system's headers.
extern "C" __attribute__((dllimport)) int __stdcall SetEnvironmentVariableA(const char* name,
                                                                            const char* value);

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name))
        return 0;
    if (_putenv_s(name, value) != 0)
        return -1;
    return *value || SetEnvironmentVariableA(name, "") ? 0 : -1;
}

inline int unsetenv(const char* name) {
    return _putenv_s(name, "") == 0 ? 0 : -1;
}
#endif
