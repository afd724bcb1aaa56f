// The sanitizer build's leak report and the libraries loaded at run time. The
// GL driver keeps a window's buffers until the process ends, and GLUT unloads
// it when the window goes, before the sanitizer's check at exit, which then
// cannot tell its blocks from ours. Held loaded, it is named in the report,
// and the suppressions (tests/lsan_suppressions.txt) leave its blocks out.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#include "level/level.h"

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void HoldLibrariesForLeakCheck() {
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // Loaded again, never to be unloaded; the handle is not needed.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}
