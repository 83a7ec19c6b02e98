/*
 * Turns the engine's index of an attachment file into a plain list of stored names, and hands the
 * index's status on unchanged.
 */
#include "cli/container_listing.h"

#include "engine/attachment/container_index.h"

namespace velmarix {
namespace cli {

velmarix::StatusCode ReadStoredNames(const std::string &path, const std::string &keysFolder,
                                     std::vector<std::string> *names) {
    names->clear();
    velmarix::ContainerIndex index;
    const velmarix::StatusCode status = velmarix::IndexAttachmentFile(path, keysFolder, &index);
    // Runs whatever the status is, so callers check that first.
    for (const velmarix::IndexedFile &file : index.files) names->push_back(file.name);
    return status;
}

}  // namespace cli
}  // namespace velmarix
