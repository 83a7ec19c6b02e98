// The planned size of a container is the size the attachment job builds:
// the same fixed fields, stored names (repeated ones numbered) and stored bytes (compressed as the
// codec compresses in format 2), and the compression bound is never below
// what compression makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/attachment/attachment_operations.h"
#include "engine/attachment/planned_container.h"
#include "tests/attachment/attachment_fixture.h"
#include "tests/attachment/container_bytes.h"

namespace velmarix {
namespace {

using test::CompressibleText;
using test::RandomBytes;

TEST(PlannedContainer, TheLengthTheJobBuildsInBothFormats) {
    test::AttachmentWorkspace ws;
    const std::string recipients = "dr@cabinet.test, secretariat@cabinet.test";
    // The last file is listed twice: the job stores it as "n (2)" the second time.
    const std::vector<std::string> contents = {CompressibleText(40000), RandomBytes(4, 7000), "z",
                                               "z"};
    std::vector<std::string> paths = {ws.Source("compte-rendu.txt", contents[0]),
                                      ws.Source("radio.bin", contents[1]),
                                      ws.Source("n", contents[2])};
    paths.push_back(paths[2]);
    const std::string list = paths[0] + "|" + paths[1] + "|" + paths[2] + "|" + paths[3];
    const std::string target = ws.work / "out.vmz";
    for (int32_t format : {1, kContainerFormatCompressed}) {
        SCOPED_TRACE(format);
        ASSERT_EQ(EncryptAttachment(list.c_str(), target.c_str(), "dupont", ws.keys.Path().c_str(),
                                    recipients.c_str(), format, 0),
                  kOk);
        std::vector<int64_t> stored, bounds;
        for (const std::string &c : contents) {
            const int64_t length = static_cast<int64_t>(c.size());
            stored.push_back(
                format == 1
                    ? length
                    : CompressedStoredLength(reinterpret_cast<const uint8_t *>(c.data()), length));
            bounds.push_back(CompressedBound(length));
            EXPECT_GE(bounds.back(), stored.back());
        }
        const int64_t recipientsLength = static_cast<int64_t>(recipients.size());
        EXPECT_EQ(PlannedContainerLength(paths, stored, recipientsLength),
                  static_cast<int64_t>(test::ContainerOf(target, ws.keys.Path()).size()));
        EXPECT_GE(PlannedContainerLength(paths, bounds, recipientsLength),
                  PlannedContainerLength(paths, stored, recipientsLength));
    }
    // The text compresses, the noise does not.
    EXPECT_LT(CompressedStoredLength(reinterpret_cast<const uint8_t *>(contents[0].data()), 40000),
              4000);
    EXPECT_GT(CompressedStoredLength(reinterpret_cast<const uint8_t *>(contents[1].data()), 7000),
              7000);
}

TEST(PlannedContainer, NothingToCompressHasNoStoredLength) {
    const uint8_t byte = 'a';
    EXPECT_EQ(CompressedStoredLength(nullptr, 10), -1);
    EXPECT_EQ(CompressedStoredLength(&byte, 0), -1);
    EXPECT_EQ(CompressedStoredLength(&byte, int64_t{INT32_MAX} + 1), -1);
    EXPECT_EQ(PlannedContainerLength({}, {}, 0), 88);
}

}  // namespace
}  // namespace velmarix
