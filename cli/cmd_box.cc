// The Box control: the "box" command, which makes an instance through the
// host, redraws it and prints its pixels, and the demo tour's last section.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "cli/cli_context.h"
#include "cli/commands.h"

namespace velmarix {
namespace cli {
namespace {

// Both entry points run through DrawBox, which creates an instance through the host, sets its
// colour and redraws it once. The command then prints the surface as characters, followed by the
// size requests the instance recorded, while the demo also reads single pixels and colour
// components and exercises MakeRed. Colours arrive as 0x00RRGGBB but pixels are held as
// 0x00BBGGRR, so a colour has to pass through SurfaceColour before it is compared with a pixel. A
// changed colour is followed by a Redraw before the surface is read again.
constexpr uint32_t kWhite = 0x00FFFFFF;
constexpr uint32_t kBlack = 0;

// The instance's colour 0x00RRGGBB as the surface holds it, 0x00BBGGRR.
uint32_t SurfaceColour(int32_t colour) {
    // Unsigned, so the shifts work on plain bits. The outer two bytes swap and the middle one
    // stays: 0x336699 gives 0x990000, 0x6600 and 0x33, together 0x996633. A top byte in the input
    // is dropped.
    const uint32_t c = static_cast<uint32_t>(colour);
    return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

// One character per pixel: '.' white (nothing drawn), '#' black, 'o' the
// instance's colour, '?' anything else.
void PrintPixels(const velmarix::host::BoxInstance &box, std::ostream &out) {
    const uint32_t fill = SurfaceColour(box.Color());
    for (int32_t y = 0; y < box.SurfaceHeight(); ++y) {
        out << "  ";
        for (int32_t x = 0; x < box.SurfaceWidth(); ++x) {
            const uint32_t p = box.Pixel(x, y);
            // The order of the tests decides ties: a black instance shows as '#', not 'o', while a
            // white one shows as 'o' and so stays distinct from undrawn pixels only if the surface
            // holds no other white.
            out << (p == kBlack ? '#' : p == fill ? 'o' : p == kWhite ? '.' : '?');
        }
        out << "\n";
    }
}

void PrintPosCalls(const velmarix::host::BoxInstance &box, std::ostream &out) {
    if (box.PosCalls().empty()) out << "the control asked the host for no new size\n";
    for (const velmarix::host::BoxInstance::PosCall &call : box.PosCalls()) {
        out << "the control asked the host for a new " << (call.selector == 2 ? "width" : "height")
            << ": ctlPosSetter(" << call.selector << ", " << call.value << ")\n";
    }
}

std::string Hex(int32_t value, int digits = 6) {
    char text[16];
    // The digit count is a minimum width: 0x99 prints as 000099, and a negative value still prints
    // all eight digits. With the widths used here, 2, 6 and 8, the text fits the buffer with its
    // terminator.
    std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// A Box of the given size and colour, redrawn once, in a host that runs as a
// built application or as the development environment. Null (with the
// failure printed) when the plug-in registered no Box.
velmarix::host::BoxInstance *DrawBox(Context &ctx, int16_t width, int16_t height, int32_t colour,
                                     bool runtime) {
    velmarix::host::StandInHost &host = ctx.Host();
    // Set ahead of CreateControl, so that creation and the first redraw both happen in the chosen
    // mode.
    host.SetInRuntime(runtime);
    velmarix::host::BoxInstance *box = host.CreateControl("Box", width, height);
    if (box == nullptr) {
        FailMessage("the plug-in registered no Box control");
        return nullptr;
    }
    box->SetColor(colour);
    box->Redraw();
    // Callers get the instance with the host back in development mode, so the second Redraw in
    // BoxDemo runs in that mode even though the first ran as a built application.
    host.SetInRuntime(false);
    return box;
}

struct BoxOptions {
    int width = 12;
    int height = 8;
    std::string colour = "336699";
    bool runtime = false;
};

}  // namespace

void SetUpBox(CLI::App *sub, Context &ctx, int *exitCode) {
    // The callback runs after this function has returned, so it holds a share of the options that
    // the parser fills in.
    auto options = std::make_shared<BoxOptions>();
    // The range, both ends included, also keeps the later narrowing to int16_t free of loss.
    sub->add_option("--width", options->width, "width in pixels")
        ->check(CLI::Range(0, 80))
        ->capture_default_str();
    sub->add_option("--height", options->height, "height in pixels")
        ->check(CLI::Range(0, 80))
        ->capture_default_str();
    sub->add_option("--color", options->colour, "colour as RRGGBB hexadecimal digits")
        ->check([](const std::string &text) -> std::string {
            // This check lets std::stoul in the callback convert without throwing, and six digits
            // at most keep the value within 0xFFFFFF. Shorter text is read as a number, not as
            // shorthand: "FF" means 0x0000FF, pure blue.
            if (text.empty() || text.size() > 6 ||
                text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                return "expected 1 to 6 hexadecimal digits";
            }
            // For CLI11 an empty string from a check means the value is accepted.
            return {};
        })
        ->capture_default_str();
    sub->add_flag("--runtime", options->runtime,
                  "host as a built application (the control then asks to be resized)");
    sub->callback([&ctx, exitCode, options] {
        const int32_t colour = static_cast<int32_t>(std::stoul(options->colour, nullptr, 16));
        velmarix::host::BoxInstance *box =
            DrawBox(ctx, static_cast<int16_t>(options->width),
                    static_cast<int16_t>(options->height), colour, options->runtime);
        if (box == nullptr) {
            *exitCode = 1;
            return;
        }
        std::cout << "Box " << options->width << " x " << options->height << ", colour "
                  << Hex(colour) << "\n";
        PrintPixels(*box, std::cout);
        PrintPosCalls(*box, std::cout);
    });
}

bool BoxDemo(Context &ctx) {
    const int32_t colour = 0x336699;
    std::cout << "A Box 16 x 8 of colour " << Hex(colour)
              << ", redrawn in a built application: it keeps itself square.\n";
    velmarix::host::BoxInstance *box = DrawBox(ctx, 16, 8, colour, true);
    if (box == nullptr) return false;
    PrintPixels(*box, std::cout);
    PrintPosCalls(*box, std::cout);
    std::cout << "fill pixel as the surface holds it (Windows order 0x00BBGGRR): 0x"
              << Hex(static_cast<int32_t>(box->Pixel(3, 1)), 8) << "\n";
    std::cout << "ColorComponent 0, 1, 2: " << Hex(box->ColorComponent(0), 2) << " "
              << Hex(box->ColorComponent(1), 2) << " " << Hex(box->ColorComponent(2), 2) << "\n";

    box->SetActionHandler(true);
    box->MakeRed();
    std::cout << "\nMakeRed with an Action handler: colour now " << Hex(box->Color())
              << ", Action received";
    for (int32_t red : box->ActionCalls()) std::cout << " " << red;
    std::cout << "\nredrawn:\n";
    box->Redraw();
    PrintPixels(*box, std::cout);
    // The colour, the one recorded Action argument and the redrawn surface must all agree.
    // SurfaceColour turns 0xFF0000 into 0x0000FF, which is what the fill pixel has to hold after
    // the second Redraw.
    return box->Color() == 0xFF0000 && box->ActionCalls().size() == 1 &&
           box->ActionCalls()[0] == 255 && box->Pixel(3, 1) == SurfaceColour(0xFF0000);
}

}  // namespace cli
}  // namespace velmarix
