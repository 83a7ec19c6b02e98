/* The least a program hosting the plug-in does at start-up: load a shared
 * library (the one named on its command line) with every symbol bound, and
 * exit. bench/run times it on an empty library and on the plug-in, beside
 * /bin/true and the tool's own start-up. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    if (dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    return 0;
}
