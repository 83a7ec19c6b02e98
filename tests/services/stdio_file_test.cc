/*
 * Tests how StdioFile opens, reads, writes, measures, deletes and locks the file at its path, and
 * that the EngineFile base answers the same calls without doing anything. The fixture gives each
 * test its own folder, and its helpers write input and read results through plain streams, so
 * content can be checked apart from the object under test. Calls follow an order: SetServices,
 * then SetPath, then Open, and a lock only while the file is open. GetSize moves the position to
 * the end, so a Seek must come before the next read.
 */
#include "engine/services/engine_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "engine/services/system_services.h"
#include "tests/support/lock_probe.h"
#include "tests/support/temp_folder.h"

namespace velmarix {
namespace {

using test::OthersCanLock;

class StdioFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        services_.Initialize(0);
        file_.SetServices(&services_);
    }
    void TearDown() override {
        file_.Unlock();
        file_.Close();
    }

    std::string PathOf(const std::string &name) const { return dir_ / name; }
    void WriteFile(const std::string &name, const std::string &bytes) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // it, so the bytes are in the file before the next line runs.
        std::ofstream(PathOf(name), std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string &name) {
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool FileExists(const std::string &name) { return access(PathOf(name).c_str(), F_OK) == 0; }
    void Use(const std::string &name) { ASSERT_TRUE(file_.SetPath(PathOf(name).c_str())); }
    // A file with bytes, open for reading and writing: the lock is taken on
    // the open file's own descriptor.
    void OpenForLocking(const std::string &name) {
        WriteFile(name, "key bytes");
        Use(name);
        ASSERT_EQ(file_.Open(OpenReadWrite), kOk);
    }

    // Members are destroyed in reverse order: file_ goes before services_, whose address it was
    // given, and the folder outlives both.
    test::TempFolder dir_{"stdio-file"};
    WinSystemServices services_;
    StdioFile file_;
};

TEST_F(StdioFileTest, UnknownModeOpensNothing) {
    WriteFile("k", "data");
    Use("k");
    EXPECT_EQ(file_.Open(7), kGeneralFailure);
    EXPECT_EQ(file_.IsOpen(), kNotOpen);
    EXPECT_EQ(file_.Open(-1), kGeneralFailure);
    EXPECT_EQ(file_.IsOpen(), kNotOpen);
}

TEST_F(StdioFileTest, MissingFileCannotBeOpenedAndDoesNotExist) {
    Use("missing");
    EXPECT_EQ(file_.Open(OpenRead), kGeneralFailure);
    EXPECT_EQ(file_.Open(OpenReadWrite), kGeneralFailure);
    EXPECT_EQ(file_.IsOpen(), kNotOpen);
    EXPECT_EQ(file_.Exists(), kGeneralFailure);
    EXPECT_EQ(file_.Delete(), kOk) << "nothing to delete";
    EXPECT_FALSE(FileExists("missing"));
}

TEST_F(StdioFileTest, CreateWriteReadBack) {
    Use("new");
    ASSERT_EQ(file_.Open(OpenCreate), kOk);
    EXPECT_EQ(file_.IsOpen(), kOk);
    EXPECT_EQ(file_.Write("hello world", 11), kOk);
    // C requires a reposition between a write and a read on one stream. Position 6 is just past
    // the space, so the five bytes read are "world", and the sixth byte of buffer stays the
    // closing zero.
    EXPECT_EQ(file_.Seek(6), kOk);
    char buffer[6] = {0};
    EXPECT_EQ(file_.Read(buffer, 5), kOk);
    EXPECT_STREQ(buffer, "world");
    EXPECT_EQ(file_.Close(), kOk);
    EXPECT_EQ(file_.IsOpen(), kNotOpen);
    EXPECT_EQ(ReadFile("new"), "hello world");
    EXPECT_EQ(file_.Exists(), kOk);
}

// The bytes read without being kept move the position past them, as a Read
// would; a file that ends first fails. Where the system has no such read,
// nothing moves and the caller is told to read them itself.
TEST_F(StdioFileTest, ReadWithoutKeepingMovesPastTheBytesOrSaysItCannot) {
    std::string bytes(300000, '\0');
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, which helps a wrong
    // position to show. Byte 1000 is 7003 modulo 256, or 91, and byte 201000 is 1407800 modulo
    // 256, or 56.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile("data", bytes);
    bool done = true;
    EXPECT_EQ(file_.ReadWithoutKeeping(10, &done), kGeneralFailure) << "not open";
    Use("data");
    ASSERT_EQ(file_.Open(OpenRead), kOk);
    ASSERT_EQ(file_.Seek(1000), kOk);
    ASSERT_EQ(file_.ReadWithoutKeeping(200000, &done), kOk);
    char next[16];
    ASSERT_EQ(file_.Read(next, sizeof next), kOk);
    const size_t after = done ? 201000 : 1000;
    EXPECT_EQ(std::string(next, sizeof next), bytes.substr(after, sizeof next));

    ASSERT_EQ(file_.Seek(299990), kOk);
    const StatusCode past = file_.ReadWithoutKeeping(11, &done);
    // With done false, kOk does not mean that bytes were passed over, so a caller has to look at
    // done before relying on the position.
    if (done) {
        EXPECT_EQ(past, kGeneralFailure) << "the file ends 10 bytes on";
    } else {
        EXPECT_EQ(past, kOk);
    }
#if defined(__linux__)
    EXPECT_TRUE(done) << "Linux reads into the null device";
#endif
}

TEST_F(StdioFileTest, ReadWriteUpdatesInPlace) {
    WriteFile("k", "0123456789");
    Use("k");
    ASSERT_EQ(file_.Open(OpenReadWrite), kOk);
    ASSERT_EQ(file_.Seek(4), kOk);
    ASSERT_EQ(file_.Write("AB", 2), kOk);
    ASSERT_EQ(file_.Close(), kOk);
    EXPECT_EQ(ReadFile("k"), "0123AB6789");
}

TEST_F(StdioFileTest, CreateEmptiesAnExistingFile) {
    WriteFile("k", "old contents");
    Use("k");
    ASSERT_EQ(file_.Open(OpenCreate), kOk);
    int32_t size = -1;
    EXPECT_EQ(file_.GetSize(&size), kOk);
    EXPECT_EQ(size, 0);
}

TEST_F(StdioFileTest, SecondOpenKeepsTheFirstStream) {
    WriteFile("k", "keep me");
    Use("k");
    ASSERT_EQ(file_.Open(OpenRead), kOk);
    EXPECT_EQ(file_.Open(OpenCreate), kOk);  // no-op: would otherwise empty the file
    char buffer[8] = {0};
    EXPECT_EQ(file_.Read(buffer, 7), kOk);
    EXPECT_STREQ(buffer, "keep me");
    file_.Close();
    EXPECT_EQ(ReadFile("k"), "keep me");
}

TEST_F(StdioFileTest, GetSizeLeavesThePositionAtTheEnd) {
    WriteFile("k", "12345");
    Use("k");
    ASSERT_EQ(file_.Open(OpenRead), kOk);
    int32_t size = 0;
    ASSERT_EQ(file_.GetSize(&size), kOk);
    EXPECT_EQ(size, 5);
    char buffer[6] = {0};
    EXPECT_EQ(file_.Read(buffer, 1), kGeneralFailure) << "read starts at the end";
    ASSERT_EQ(file_.Seek(0), kOk);
    EXPECT_EQ(file_.Read(buffer, 5), kOk);
    EXPECT_STREQ(buffer, "12345");
}

TEST_F(StdioFileTest, ShortReadAndBadArgumentsFail) {
    WriteFile("k", "abc");
    Use("k");
    ASSERT_EQ(file_.Open(OpenReadWrite), kOk);
    char buffer[8];
    // Four bytes are asked of a three-byte file: a partial read counts as a failure, not as a
    // shorter success.
    EXPECT_EQ(file_.Read(buffer, 4), kGeneralFailure);
    EXPECT_EQ(file_.Seek(-1), kGeneralFailure);
    EXPECT_EQ(file_.Read(buffer, -1), kGeneralFailure);
    EXPECT_EQ(file_.Write(buffer, -1), kGeneralFailure);
    EXPECT_EQ(file_.Read(nullptr, 3), kGeneralFailure);
    EXPECT_EQ(file_.Write(nullptr, 3), kGeneralFailure);
    EXPECT_EQ(file_.Read(buffer, 0), kOk);
    EXPECT_EQ(file_.Write(buffer, 0), kOk);
}

TEST_F(StdioFileTest, OperationsOnAClosedFileFailWithoutTouchingAStream) {
    Use("k");
    int32_t size = 99;
    char buffer[4];
    EXPECT_EQ(file_.GetSize(&size), kGeneralFailure);
    // GetSize sets the result to 0 even when it fails, so the 99 does not survive.
    EXPECT_EQ(size, 0);
    EXPECT_EQ(file_.Seek(0), kGeneralFailure);
    EXPECT_EQ(file_.Read(buffer, 1), kGeneralFailure);
    EXPECT_EQ(file_.Write("x", 1), kGeneralFailure);
    EXPECT_EQ(file_.Close(), kOk);
    EXPECT_EQ(file_.Close(), kOk);
}

TEST_F(StdioFileTest, SizeBeyondTwoGigabytesIsRefused) {
    Use("big");
    ASSERT_EQ(file_.Open(OpenCreate), kOk);
    file_.Close();
    std::error_code resized;
    // 2^31 is 2147483648, one more than an int32_t can hold, so GetSize has to refuse it with size
    // 0 rather than give a wrapped negative number. The wide type is needed because shifting a
    // plain int this far would not fit either.
    std::filesystem::resize_file(PathOf("big"), uintmax_t{1} << 31, resized);  // sparse: 2^31 bytes
    ASSERT_FALSE(resized) << resized.message();
    ASSERT_EQ(file_.Open(OpenRead), kOk);
    int32_t size = 1;
    EXPECT_EQ(file_.GetSize(&size), kGeneralFailure);
    EXPECT_EQ(size, 0);
    file_.Close();

    std::filesystem::resize_file(PathOf("big"), INT32_MAX, resized);
    ASSERT_FALSE(resized) << resized.message();
    ASSERT_EQ(file_.Open(OpenRead), kOk);
    EXPECT_EQ(file_.GetSize(&size), kOk);
    EXPECT_EQ(size, INT32_MAX);
}

TEST_F(StdioFileTest, DeleteRemovesAnExistingFile) {
    WriteFile("k", "x");
    Use("k");
    EXPECT_EQ(file_.Delete(), kOk);
    EXPECT_FALSE(FileExists("k"));
    EXPECT_EQ(file_.IsOpen(), kNotOpen);
}

TEST_F(StdioFileTest, ExistsLeavesTheObjectsStreamAlone) {
    WriteFile("k", "abc");
    Use("k");
    ASSERT_EQ(file_.Open(OpenRead), kOk);
    EXPECT_EQ(file_.Exists(), kOk);
    EXPECT_EQ(file_.IsOpen(), kOk);
    char buffer[4] = {0};
    EXPECT_EQ(file_.Read(buffer, 3), kOk);
    EXPECT_STREQ(buffer, "abc");
}

TEST_F(StdioFileTest, SetServicesMarksTheFileClosed) {
    StdioFile fresh;
    EXPECT_EQ(fresh.SetServices(&services_), kOk);
    EXPECT_EQ(fresh.IsOpen(), kNotOpen);
    // fresh is a local object, so Release must not free the object itself.
    EXPECT_EQ(fresh.Release(), kOk);
}

TEST_F(StdioFileTest, MapStatusKeepsOnlySuccessAndFileNotFound) {
    // The expected values follow from the low 16 bits read as a signed number. 65493 is 65536 - 43
    // and -65579 is -65536 - 43, so both become -43; 65536 and INT32_MIN end in 16 zero bits and
    // become 0; INT32_MAX ends in 16 one bits and becomes -1.
    const struct {
        int32_t platform;
        StatusCode mapped;
    } cases[] = {{0, kOk},
                 {-43, kFileNotFound},
                 {65493, kFileNotFound},
                 {5, kGeneralFailure},
                 {-1, kGeneralFailure},
                 {65536, kOk},
                 {-65579, kFileNotFound},
                 {INT32_MIN, kOk},
                 {INT32_MAX, kGeneralFailure}};
    for (const auto &c : cases) EXPECT_EQ(file_.MapStatus(c.platform), c.mapped) << c.platform;
}

TEST_F(StdioFileTest, PathsThatDoNotFitAreRefused) {
    // With its closing NUL this fills the buffer exactly; one more character no longer fits, and
    // SetPath then leaves the old path in place.
    const std::string longest(kPathBufferSize - 1, 'p');
    EXPECT_TRUE(file_.SetPath(longest.c_str()));
    EXPECT_EQ(std::string(file_.path), longest);
    EXPECT_FALSE(file_.SetPath((longest + "q").c_str()));
    EXPECT_EQ(std::string(file_.path), longest) << "path unchanged";
    EXPECT_FALSE(file_.SetPath(nullptr));

    // An owner that filled the whole buffer without its NUL.
    WriteFile("k", "x");
    // path can be written without SetPath, so each call below must notice the missing NUL before
    // it treats the buffer as a string; otherwise it would read past the end.
    std::memset(file_.path, 'p', sizeof file_.path);
    EXPECT_EQ(file_.Open(OpenRead), kGeneralFailure);
    EXPECT_EQ(file_.IsOpen(), kNotOpen);
    EXPECT_EQ(file_.Exists(), kGeneralFailure);
    EXPECT_EQ(file_.Delete(), kGeneralFailure);
    EXPECT_EQ(file_.LockExclusive(), kGeneralFailure);
}

TEST_F(StdioFileTest, LockIsTakenOnTheOpenFileAndEndsWithUnlockOrClose) {
    WriteFile("k", "key bytes");
    Use("k");
    EXPECT_EQ(file_.LockExclusive(), kGeneralFailure) << "nothing open to lock";
    ASSERT_EQ(file_.Open(OpenReadWrite), kOk);
    ASSERT_EQ(file_.LockExclusive(), kOk);
    EXPECT_FALSE(OthersCanLock(PathOf("k")));
    EXPECT_EQ(file_.LockExclusive(), kOk) << "already held";

    // The locked descriptor itself reads and writes the file.
    ASSERT_EQ(file_.Write("K", 1), kOk);
    ASSERT_EQ(file_.Flush(), kOk);
    EXPECT_EQ(ReadFile("k"), "Key bytes") << "flushed, not buffered";
    // LockExclusive was called twice, yet one Unlock frees the file: locks are not counted.
    EXPECT_EQ(file_.Unlock(), kOk);
    EXPECT_TRUE(OthersCanLock(PathOf("k")));
    EXPECT_EQ(file_.Unlock(), kOk);

    ASSERT_EQ(file_.LockExclusive(), kOk);
    EXPECT_FALSE(OthersCanLock(PathOf("k")));
    ASSERT_EQ(file_.Close(), kOk);
    EXPECT_TRUE(OthersCanLock(PathOf("k"))) << "Close releases the lock";
    EXPECT_EQ(file_.Flush(), kGeneralFailure) << "nothing open to flush";
}

// A lock taken again after an Unlock is really held again.
TEST_F(StdioFileTest, LockedAgainAfterUnlockHoldsTheLock) {
    // A failed ASSERT inside the helper ends only the helper; this wrapper makes it end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(OpenForLocking("k"));
    ASSERT_EQ(file_.LockExclusive(), kOk);
    ASSERT_EQ(file_.Unlock(), kOk);
    // Shows that the lock is really gone, so the next LockExclusive must take it anew; a kOk from
    // a remembered state would fail the check after it.
    ASSERT_TRUE(OthersCanLock(PathOf("k")));
    ASSERT_EQ(file_.LockExclusive(), kOk);
    EXPECT_FALSE(OthersCanLock(PathOf("k"))) << "the second lock is not held";
    EXPECT_EQ(file_.Unlock(), kOk);
    EXPECT_TRUE(OthersCanLock(PathOf("k")));
}

#ifndef _WIN32
// An Unlock with no lock held closes no descriptor: one since reused by
// another file must stay open.
TEST_F(StdioFileTest, SecondUnlockClosesNoDescriptor) {
    ASSERT_NO_FATAL_FAILURE(OpenForLocking("k"));
    ASSERT_EQ(file_.LockExclusive(), kOk);
    ASSERT_EQ(file_.Unlock(), kOk);
    // The lowest free descriptor: most likely the one the lock had.
    const int other = open(PathOf("k").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(file_.Unlock(), kOk);
    // F_GETFD on a closed descriptor gives -1, so this asks whether other is still open without
    // changing it.
    EXPECT_NE(fcntl(other, F_GETFD), -1) << "the second Unlock closed descriptor " << other;
    close(other);
}
#endif

TEST_F(StdioFileTest, LockOfAMissingFileFails) {
    Use("missing");
    EXPECT_EQ(file_.Open(OpenReadWrite), kGeneralFailure);
    EXPECT_EQ(file_.LockExclusive(), kGeneralFailure);
    EXPECT_FALSE(FileExists("missing")) << "locking creates nothing";
    EXPECT_EQ(file_.Unlock(), kOk);
}

TEST(EngineFileBaseTest, EveryOperationDoesNothing) {
    EngineFile base;
    int32_t size = 42;
    char buffer[2];
    EXPECT_EQ(base.SetServices(nullptr), kOk);
    EXPECT_EQ(base.Release(), kOk);
    EXPECT_EQ(base.Open(OpenRead), kOk);
    // The base still sets size, so the 42 gives way to 0 although there is no file to measure.
    EXPECT_EQ(base.GetSize(&size), kOk);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(base.Seek(10), kOk);
    EXPECT_EQ(base.Read(buffer, 2), kOk);
    EXPECT_EQ(base.Write(buffer, 2), kOk);
    EXPECT_EQ(base.Close(), kOk);
    EXPECT_EQ(base.Exists(), kOk);
    EXPECT_EQ(base.Delete(), kOk);
    // The base answers kOk even after Close, so on a plain EngineFile this result says nothing
    // about a real open file.
    EXPECT_EQ(base.IsOpen(), kOk);
    EXPECT_EQ(base.LockExclusive(), kOk);
    EXPECT_EQ(base.Unlock(), kOk);
    EXPECT_EQ(base.Flush(), kOk);
}

}  // namespace
}  // namespace velmarix
