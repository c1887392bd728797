#include "PersonsMain.h"

#include "TMessageBoxes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef PERSONS_VERSION
#define PERSONS_VERSION "unknown"
#endif

namespace {

// A desktop session gives every program XDG_RUNTIME_DIR; a start from a
// console, over ssh or under xvfb-run may not. Qt then uses a folder of its own
// and warns about it on every start, so the program picks the folder the
// usual way first: /run/user/UID, else /tmp/runtime-UID, each only when it
// is this user's own folder that nobody else may enter.
void provideRuntimeDir()
{
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir)
        return;
    const std::string uid = std::to_string(::getuid());
    for (const std::string& dir : {"/run/user/" + uid, "/tmp/runtime-" + uid}) {
        if (dir.rfind("/tmp/", 0) == 0)
            ::mkdir(dir.c_str(), 0700);
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
            && (st.st_mode & 0777) == 0700) {
            ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("persons " PERSONS_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("Usage: persons [QT OPTION]...\n"
                  "Shows the person table of the database behind the alias \"Lab 2 v2\" in one\n"
                  "window. Define the alias with dbengine (see dbengine --help and persons(1)).\n"
                  "  --help, -h   shows this help\n"
                  "  --version    shows the version");
        return 0;
    }
    provideRuntimeDir();
    return personsMain(argc, argv);
}
