// The names an encrypted attachment file's container holds, in their stored
// order, for the listing after an extraction: the engine's container index
// (engine/attachment/container_index.h), which deciphers only the pieces
// holding the container's fields and names.
#ifndef VELMARIX_CLI_CONTAINER_LISTING_H
#define VELMARIX_CLI_CONTAINER_LISTING_H

#include <string>
#include <vector>

#include "status/status_codes.h"

namespace velmarix {
namespace cli {

// path: the attachment file (two layers around the container), of which
// only the pieces needed are read; keysFolder ends with the separator. 0
// with the stored names (the names exactly as the container holds them, one
// per file, duplicates included); otherwise the status of what could not be
// read: -43 when the file cannot be opened, -4, -5, -6, -8 as deciphering
// answers for the layers, -23 for a container cut short (or a file that
// cannot be read), -73 when it holds no files.
velmarix::StatusCode ReadStoredNames(const std::string &path, const std::string &keysFolder,
                                     std::vector<std::string> *names);

}  // namespace cli
}  // namespace velmarix

#endif
