// Entry point of MORVALIX.EXE for Windows 95/98 (win32 build only; the 64-bit
// test build keeps the compiler's start-up code). The compiler's start-up
// code is built for newer processors and uses CMOV, which a Pentium lacks, so
// the program is linked without it and starts here instead. Nothing of the C
// runtime needs setting up: the client has no static constructors, and it
// ends through ExitProcess.
#include <windows.h>

// The command line as WinMain expects it: without the program name, which
// may be quoted, and without the blanks after it.
static char *startup_arguments(char *line)
{
    char *p = line;
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"')
            ++p;
        if (*p == '"')
            ++p;
    } else {
        while (*p != '\0' && *p != ' ' && *p != '\t')
            ++p;
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Named as the entry point by the linker (-e).
extern "C" void startup_entry(void)
{
    int code = WinMain(GetModuleHandleA(NULL), NULL,
                       startup_arguments(GetCommandLineA()), SW_SHOWDEFAULT);
    ExitProcess((UINT)code);
}
