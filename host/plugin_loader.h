// The loader of the stand-in host: opens the plug-in file, finds its entry
// point and closes it again.
//
// A library loaded twice by its path is one instance, with one resolver and
// one entry-point cache. So the first host that loads a plug-in gets it by
// its path, and a host that loads it while another still holds it gets a
// private copy of the file, kept on disk while loaded (so sanitizer reports
// can name its functions) and removed when closed.
#ifndef VELMARIX_HOST_PLUGIN_LOADER_H
#define VELMARIX_HOST_PLUGIN_LOADER_H

#include <string>

namespace velmarix {
namespace host {

// How a host's plug-in was loaded: directly by its path (key), or from a
// private copy of the file.
struct LoadedFiles {
    std::string key;
    std::string copy;
};

// The loaded library, or null with *error set ("cannot load PATH: why").
void *OpenLibrary(const std::string &path, LoadedFiles *files, std::string *error);
// Unloads the library and forgets (or removes) the files it came from.
void CloseLibrary(void *library, LoadedFiles *files);
// The address of an exported symbol, or null.
void *FindExport(void *library, const char *name);

}  // namespace host
}  // namespace velmarix

#endif
