#include "platform/process/free_memory.h"

// Any C library header tells which C library this is (__GLIBC__ comes from <features.h>).
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void returnFreeMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
