// setenv and unsetenv for the tests built for Windows, whose C library lacks them. _putenv_s
// changes the C library's copy (what getenv reads) and the process's environment block (what the
// system and the OS layer read) together; an empty value removes the variable. Included into
// every test source by the build.
#pragma once

#include <stdlib.h>

#ifdef __cplusplus
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name))
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
    return _putenv_s(name, "") == 0 ? 0 : -1;
}
#endif
