// The stand-in host on its own: declarations, argument checking and
// passing, host strings, and control instances, with a probe plug-in that
// uses every entry point.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/stand_in_host.h"

namespace {

using velmarix::host::Arg;
using velmarix::host::ParamKind;

// One declaration the parser must accept, with what it must read from it. The params are compared
// kind by kind and in order, while for the parameter names only their number is checked.
struct DeclarationCase {
    const char *declaration;
    const char *name;
    std::vector<ParamKind> params;
    bool returnsInteger;
};

// The cases vary letter case, spacing and parentheses, none of which may change the outcome:
// "RBSignInit as integer" has no parameter list at all, and "Empty()" has one with nothing in it.
// Where no "as integer" follows, returnsInteger must be false.
TEST(ParseDeclaration, WellFormed) {
    const std::vector<DeclarationCase> cases = {
        {"RBSignInit as integer", "RBSignInit", {}, true},
        {"MakeRed", "MakeRed", {}, false},
        {"ColorComponent(v as integer) as integer", "ColorComponent", {ParamKind::Integer}, true},
        {"RBHexadecimal (donnees As string,ByRef resultat As string)",
         "RBHexadecimal",
         {ParamKind::String, ParamKind::ByRefString},
         false},
        {"RBGetEIMSFromDest (fichier As folderitem, byref from As string, byref dest as string) as "
         "integer",
         "RBGetEIMSFromDest",
         {ParamKind::FolderItem, ParamKind::ByRefString, ParamKind::ByRefString},
         true},
        {"RBDHPRIM (donnees As string, len as integer, ByRef resultat As string, key As "
         "string,ByRef labo As string,ByRef destinataire As string) As integer",
         "RBDHPRIM",
         {ParamKind::String, ParamKind::Integer, ParamKind::ByRefString, ParamKind::String,
          ParamKind::ByRefString, ParamKind::ByRefString},
         true},
        {"  Spaced  (  a   AS   STRING  )   AS   INTEGER  ", "Spaced", {ParamKind::String}, true},
        {"Empty()", "Empty", {}, false},
    };
    for (const DeclarationCase &c : cases) {
        SCOPED_TRACE(c.declaration);
        velmarix::host::MethodInfo info;
        ASSERT_TRUE(velmarix::host::ParseDeclaration(c.declaration, &info));
        // The declaration is kept exactly as given, so the "Spaced" case must come back with its
        // outer blanks although its name is trimmed.
        EXPECT_EQ(info.declaration, c.declaration);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.params, c.params);
        EXPECT_EQ(info.paramNames.size(), c.params.size());
        EXPECT_EQ(info.returnsInteger, c.returnsInteger);
    }
}

// Most of these are one step away from a declaration that parses. Two of them fix the limits of
// the types: ByRef goes with a string but not with an integer, and a method cannot return a
// string.
TEST(ParseDeclaration, Malformed) {
    for (const char *bad :
         {"", "   ", "(a as string)", "9Lives", "Name (a as string", "Name a as string)",
          "Name (a string)", "Name (a as)", "Name (a as double)", "Name (ByRef a as integer)",
          "Name (a as string,)", "Name (,a as string)", "Name as string",
          "Name (a as string) as integer extra", "Name (a as string) as", "Na-me",
          "Name x (a as string)"}) {
        SCOPED_TRACE(bad);
        // With no MethodInfo to fill, the parser must be able to refuse without writing to its
        // output.
        EXPECT_FALSE(velmarix::host::ParseDeclaration(bad, nullptr));
    }
}

class ProbeTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with its own host and
    // loads the probe again. A failed load is fatal here, which keeps the test body from running
    // without the plug-in.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.Load(VELMARIX_PROBE_PLUGIN_PATH, &error)) << error;
    }
    velmarix::host::StandInHost host;
};

TEST_F(ProbeTest, ArgumentsOfEveryKindArriveInOrder) {
    int folder = 77;
    const velmarix::host::CallResult r = host.Call(
        "Mix",
        {Arg::Str("text"), Arg::Int(-5), Arg::Folder(&folder), Arg::Ref("old"), Arg::Int(42)});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.hasResult);
    // Mix answers n * 1000 + m, here -4958, so n and m changing places, or a lost sign, would give
    // another number.
    EXPECT_EQ(r.result, -5 * 1000 + 42);
    // The refs hold only the ByRef arguments, hence one entry for five arguments. The 77 shows
    // that the folder pointer reached the method unchanged.
    EXPECT_EQ(r.refs, (std::vector<std::optional<std::string>>{"text|77"}));

    std::vector<Arg> nine;
    for (int i = 1; i <= 9; ++i) nine.push_back(Arg::Int(i));
    // Nine weights each argument by its place, giving 285 here. Swapping the first two would give
    // 284. Nine integers are also more than the x86-64 calling conventions pass in registers, so
    // some travel on the stack.
    EXPECT_EQ(host.Call("Nine", nine).result, 1 + 4 + 9 + 16 + 25 + 36 + 49 + 64 + 81);
    EXPECT_TRUE(host.Faults().empty());
}

// Arguments are checked for number and then kind before the method runs. The messages count
// arguments from 1 and give the declared name, as in "argument 4 (r)".
TEST_F(ProbeTest, RefusesCallsThatDoNotMatchTheDeclaration) {
    int folder = 0;
    struct Refused {
        const char *method;
        std::vector<Arg> args;
        // A part of the message is enough, since the host may put other words around it.
        const char *error;
    };
    const std::vector<Refused> cases = {
        {"Nope", {}, "no method Nope"},
        {"Mix", {}, "takes 5 arguments, 0 given"},
        {"Mix",
         {Arg::Int(1), Arg::Int(2), Arg::Folder(&folder), Arg::Ref(), Arg::Int(3)},
         "argument 1 (a) must be string, not integer"},
        {"Mix",
         {Arg::Str("a"), Arg::Int(2), Arg::Folder(&folder), Arg::Str("r"), Arg::Int(3)},
         "argument 4 (r) must be ByRef string, not string"},
        {"Mix",
         {Arg::Str("a"), Arg::Int(2), Arg::Str("f"), Arg::Ref(), Arg::Int(3)},
         "argument 3 (f) must be folderitem, not string"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.error);
        const velmarix::host::CallResult r = host.Call(c.method, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
}

TEST_F(ProbeTest, HostStringsKeepZeroBytesAndStayValid) {
    const velmarix::host::CallResult r = host.Call("Zeros", {Arg::NullRef()});
    ASSERT_TRUE(r.ok) << r.error;
    // The length is given because a plain literal would end at the zero byte and compare as "a".
    EXPECT_EQ(r.refs[0], std::string("a\0b", 3));

    const HostString first = host.MakeString(std::string("x\0y", 3));
    // A thousand more strings give the host's storage reason to grow, so a handle that did not
    // survive this would show in the next line.
    for (int i = 0; i < 1000; ++i) host.MakeString(std::to_string(i));
    EXPECT_EQ(host.StringBytes(first), std::string("x\0y", 3));
    // A null handle answers nullopt, which keeps it apart from an empty string.
    EXPECT_EQ(host.StringBytes(nullptr), std::nullopt);
}

// ByRef results are handed out whole even where one string stands in
// several variables.
TEST_F(ProbeTest, OneStringInSeveralByRefVariables) {
    // Twice leaves one handle in both a and b and moves a's old handle to c. The host must
    // therefore read every variable after the call, without using up a string the first time it
    // meets it.
    const velmarix::host::CallResult r =
        host.Call("Twice", {Arg::Ref("old a"), Arg::Ref("b"), Arg::Ref("c")});
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.refs.size(), 3u);
    EXPECT_EQ(r.refs[0], std::string("both"));
    EXPECT_EQ(r.refs[1], std::string("both"));
    EXPECT_EQ(r.refs[2], std::string("old a"));
}

TEST_F(ProbeTest, NoticesMisuse) {
    const velmarix::host::CallResult r = host.Call("Misuse", {Arg::Ref("kept")});
    EXPECT_EQ(r.refs[0], std::nullopt);  // the negative length built nothing
    const std::vector<std::string> faults = host.Faults();
    // Both faults must be there before they are indexed. They come in the order of Misuse's calls:
    // first the build with length -1, then the read through an address that is no string handle.
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_NE(faults[0].find("REALBuildString"), std::string::npos);
    EXPECT_NE(faults[1].find("unknown string handle"), std::string::npos);
}

TEST_F(ProbeTest, ControlRegistrationGetsHostWords) {
    ControlDefinition *probe = host.FindControl("Probe");
    ASSERT_NE(probe, nullptr);
    // The plug-in adds this word to the instance pointer to find its data, so it must leave at
    // least the first pointer's worth of the instance alone.
    EXPECT_GE(probe->hostWord, static_cast<intptr_t>(sizeof(void *)));
    // The probe's events start with host word 0, so any other value proves that registration
    // filled it in. The two words must differ for the host to tell the events apart.
    EXPECT_NE(probe->events[0].hostWord, 0);
    EXPECT_NE(probe->events[0].hostWord, probe->events[1].hostWord);
    EXPECT_EQ(host.CreateControl("Nope", 10, 10), nullptr);
}

TEST_F(ProbeTest, InstanceDataAtTheHostWord) {
    velmarix::host::BoxInstance *a = host.CreateControl("Probe", 40, 20);
    velmarix::host::BoxInstance *b = host.CreateControl("Probe", 40, 20);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->handle(), b->handle());
    EXPECT_EQ(a->Color(), 7) << "the constructor runs when the host makes the instance";
    a->SetColor(0x123456);
    int32_t raw;
    // Reads the four bytes where the probe's own Data() looks for them, so SetColor and the
    // plug-in are shown to share one place. Copying avoids any demand on alignment.
    std::memcpy(&raw, static_cast<char *>(a->handle()) + host.FindControl("Probe")->hostWord, 4);
    EXPECT_EQ(raw, 0x123456);
    EXPECT_EQ(a->ColorComponent(1), 0x123457);
    // The second instance keeps its constructor's 7, so the data is per instance and not per
    // control.
    EXPECT_EQ(b->Color(), 7);
}

TEST_F(ProbeTest, RedrawSeesBoundsSurfaceAndRuntimeFlag) {
    velmarix::host::BoxInstance *box = host.CreateControl("Probe", 40, 20);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->SurfaceWidth(), 40);
    EXPECT_EQ(box->SurfaceHeight(), 20);
    EXPECT_EQ(box->Pixel(0, 0), 0x00FFFFFFu);
    // Column 40 is the first one outside a surface 40 wide. The answer has its top byte set, so it
    // cannot be confused with the white of a fresh surface.
    EXPECT_EQ(box->Pixel(40, 0), 0xFFFFFFFFu);
    box->SetColor(0x00332211);
    box->Redraw();
    EXPECT_EQ(box->Pixel(0, 0), 0x00332211u);
    EXPECT_EQ(box->Pixel(39, 19), 0x00332211u);
    EXPECT_TRUE(box->PosCalls().empty()) << "not a built application";

    host.SetInRuntime(true);
    // The order is top, left, bottom, right. The surface reaches from the origin to the right and
    // bottom edges, so it becomes 50 by 25 although the control is still 40 by 20, and the probe's
    // corners land on (10, 5) and (49, 24).
    box->SetBounds(5, 10, 25, 50);
    EXPECT_EQ(box->SurfaceWidth(), 50);
    EXPECT_EQ(box->SurfaceHeight(), 25);
    box->Redraw();
    EXPECT_EQ(box->Pixel(10, 5), 0x00332211u);
    EXPECT_EQ(box->Pixel(49, 24), 0x00332211u);
    ASSERT_EQ(box->PosCalls().size(), 1u);
    EXPECT_EQ(box->PosCalls()[0].selector, 2);
    // The probe passes right - left, that is 50 - 10.
    EXPECT_EQ(box->PosCalls()[0].value, 40);

    box->ClearSurface(0);
    // Without a surface the probe gets a null pointer and returns before drawing, so the cleared
    // pixel must stay 0.
    box->SetHasSurface(false);
    box->Redraw();
    EXPECT_EQ(box->Pixel(10, 5), 0u);
    EXPECT_TRUE(host.Faults().empty());
}

TEST_F(ProbeTest, ActionHandlerRecordsWhatItGets) {
    velmarix::host::BoxInstance *box = host.CreateControl("Probe", 10, 10);
    ASSERT_NE(box, nullptr);
    box->MakeRed();  // the probe's "MakeRed" raises Action with its colour
    // With no handler set, the host gives the probe a null event instance and nothing is raised.
    EXPECT_TRUE(box->ActionCalls().empty());
    box->SetActionHandler(true);
    box->SetColor(255);
    box->MakeRed();
    EXPECT_EQ(box->ActionCalls(), std::vector<int32_t>{255});
    EXPECT_TRUE(host.Faults().empty());
    // This comes after the check for no faults, because the -1 makes the probe cause one on
    // purpose.
    box->ColorComponent(-1);  // asks for an event by a host word never handed out
    EXPECT_EQ(host.Faults().size(), 1u);
}

}  // namespace
