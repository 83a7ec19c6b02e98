// A compressed attachment built in one block (each file compressed straight
// into its place, both layers made where the container lies) against the
// same job built file block by file block: the way taken when
// the files cannot all be sized first. For every list both give the same
// status, attachment bytes, key files and trace lines; so do files that
// grow once sized (they no longer fit their place). No block of the job's
// services stays outstanding whichever allocation is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/attachment/attachment_operations.h"
#include "engine/attachment/container_codec.h"
#include "engine/services/engine_file.h"
#include "tests/attachment/attachment_fixture.h"
#include "tests/attachment/container_bytes.h"
#include "tests/support/failing_services.h"

namespace velmarix {
namespace {

using test::AttachmentWorkspace;
using test::CompressibleText;
using test::RandomBytes;
using test::ReadText;

// A source file whose first size asked (the job sizing every file before it
// reads any) is refused, or answered from shown: the size a file had before
// it grew.
struct SizeFaults {
    bool refuseFirst = false;
    std::map<std::string, int32_t> shown;
};

class SizedFile : public StdioFile {
public:
    explicit SizedFile(SizeFaults *faults) : faults_(faults) {}
    StatusCode GetSize(int32_t *size) override {
        const StatusCode status = StdioFile::GetSize(size);
        if (faults_->refuseFirst) {
            faults_->refuseFirst = false;
            return kGeneralFailure;
        }
        const auto shown = faults_->shown.find(path);
        if (shown != faults_->shown.end()) {
            *size = shown->second;
            faults_->shown.erase(shown);
        }
        return status;
    }

private:
    SizeFaults *faults_;
};

// Services that refuse one allocation, and report on deletion the blocks
// never given back (then free them).
class CountedServices : public test::FailingServices {
public:
    CountedServices(int refuse, size_t *outstanding, bool *refused)
        : FailingServices(refuse), outstanding_(outstanding), refused_(refused) {}
    ~CountedServices() override {
        *outstanding_ = Outstanding();
        *refused_ = Refused();
        FreeOutstanding();
    }

private:
    size_t *outstanding_;
    bool *refused_;
};

class SizedObjects : public AttachmentObjects {
public:
    SizeFaults faults;
    int refuse = test::FailingServices::kRefuseNone;
    size_t outstanding = 0;
    bool refused = false;

    WinSystemServices *NewServices() override {
        return new CountedServices(refuse, &outstanding, &refused);
    }
    StdioFile *NewFile() override { return new SizedFile(&faults); }
};

struct Outcome {
    StatusCode status;
    std::string attachment;  // empty when none was written
    std::vector<std::pair<std::string, test::Bytes>> keys;
    std::string trace;
};

class CompressedInPlaceTest : public ::testing::Test {
protected:
    AttachmentWorkspace ws;
    std::string Target() const { return ws.work / "out.vmz"; }

    // The job from the key files as they are now, which it leaves so again.
    Outcome Run(const std::string &list, SizedObjects &objects, const std::string &user) {
        const auto before = ws.keys.Snapshot();
        std::remove(Target().c_str());
        Outcome outcome;
        ::testing::internal::CaptureStdout();
        outcome.status = EncryptAttachment(list.c_str(), Target().c_str(), user.c_str(),
                                           ws.keys.Path().c_str(), "a@b.test", 2, 1, objects);
        std::fflush(stdout);
        outcome.trace = ::testing::internal::GetCapturedStdout();
        std::FILE *written = std::fopen(Target().c_str(), "rb");
        if (written != nullptr) {
            std::fclose(written);
            outcome.attachment = ReadText(Target());
        }
        outcome.keys = ws.keys.Snapshot();
        for (const auto &key : before) test::WriteFileBytes(key.first, key.second);
        EXPECT_EQ(objects.outstanding, 0u);
        return outcome;
    }
    // The job built file block by file block, as when a file cannot be sized.
    Outcome Apart(const std::string &list, const std::string &user = "dupont") {
        SizedObjects objects;
        objects.faults.refuseFirst = true;
        return Run(list, objects, user);
    }
};

void ExpectSame(const Outcome &apart, const Outcome &placed) {
    EXPECT_EQ(placed.status, apart.status);
    EXPECT_TRUE(placed.attachment == apart.attachment) << "attachments differ";
    EXPECT_TRUE(placed.keys == apart.keys) << "key files differ";
    EXPECT_EQ(placed.trace, apart.trace);
}

TEST_F(CompressedInPlaceTest, GivesWhatTheJobBuiltFileByFileGives) {
    const std::string text = ws.Source("report.txt", CompressibleText(300000));
    const std::string noise = ws.Source("scan.bin", RandomBytes(5, 200000));
    const std::string small = ws.Source("note.txt", "short note");
    const std::string empty = ws.Source("empty.txt", "");
    // Shorter than the compressor's farthest reach back (0xBFFF bytes).
    const std::string tiny = ws.Source("tiny.bin", RandomBytes(9, 700));
    const std::string other = ws.work / "sub";
    std::filesystem::create_directories(other);
    const std::string twin = other + "/report.txt";
    test::WriteText(twin, CompressibleText(1000));
    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += (i > 0 ? "|" : "") +
                ws.Source("f" + std::to_string(i) + ".txt", CompressibleText(100 + 997 * i));
    }
    struct Case {
        const char *what;
        std::string list;
        std::string user;
    };
    const Case cases[] = {
        {"one file", text, "dupont"},
        {"several files", text + "|" + noise + "|" + small, "dupont"},
        {"incompressible data", noise, "dupont"},
        {"short random data", tiny + "|" + tiny, "dupont"},
        {"names repeated", text + "|" + twin + "|" + text + "|" + small, "dupont"},
        {"many files", many, "dupont"},
        {"an empty file", small + "|" + empty + "|" + text, "dupont"},
        {"a missing file", text + "|" + (ws.work / "missing.txt"), "dupont"},
        {"no user key", text + "|" + noise, "nobody"},
        {"another user", small + "|" + noise, "martin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome apart = Apart(c.list, c.user);
        SizedObjects objects;
        ExpectSame(apart, Run(c.list, objects, c.user));
    }
}

TEST_F(CompressedInPlaceTest, FilesThatGrowOnceSizedStillGiveTheSameAttachment) {
    const std::string first = ws.Source("first.txt", CompressibleText(100000));
    const std::string second = ws.Source("second.txt", CompressibleText(100000));
    const std::string noise = ws.Source("noise.bin", RandomBytes(3, 150000));
    struct Case {
        const char *what;
        std::string list;
        std::map<std::string, int32_t> shown;
    };
    const Case cases[] = {
        // Past its place, yet the container fits the block: copied in.
        {"the container still fits", first + "|" + second, {{second, 1}}},
        // The whole container outgrows the block: built apart.
        {"the container outgrows the block", first + "|" + noise, {{first, 1}, {noise, 1}}},
        {"the only file", noise, {{noise, 10}}},
        {"a file that shrank", first + "|" + noise, {{first, 200000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome apart = Apart(c.list);
        SizedObjects objects;
        objects.faults.shown = c.shown;
        const Outcome placed = Run(c.list, objects, "dupont");
        EXPECT_EQ(placed.status, kOk);
        ExpectSame(apart, placed);
    }
}

TEST_F(CompressedInPlaceTest, EachRefusedAllocationGivesEveryBlockBack) {
    const std::string list = ws.Source("a.txt", CompressibleText(70000)) + "|" +
                             ws.Source("b.bin", RandomBytes(4, 30000));
    const Outcome whole = Apart(list);
    ASSERT_EQ(whole.status, kOk);
    for (int refuse = 1;; ++refuse) {
        SCOPED_TRACE("allocation " + std::to_string(refuse) + " refused");
        SizedObjects objects;
        objects.refuse = refuse;
        const Outcome outcome = Run(list, objects, "dupont");
        if (outcome.status == kOk) {
            // A refused block of the whole is made up for file by file.
            EXPECT_TRUE(outcome.attachment == whole.attachment);
        } else {
            EXPECT_EQ(outcome.status, kNoMemory);
            EXPECT_TRUE(outcome.attachment.empty());
            EXPECT_TRUE(outcome.keys == ws.keys.Snapshot()) << "no key advanced";
        }
        if (!objects.refused || refuse > 1000) break;
    }
}

}  // namespace
}  // namespace velmarix
