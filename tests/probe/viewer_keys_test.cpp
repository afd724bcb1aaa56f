// The viewer end to end: `vell` on the demo level in a private Xvfb server,
// driven by real key events from xdotool, its window read back through X.
// Left turns the view, L lights it, T switches to flat colours, Escape ends
// the process with status 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "render/render.h"
#include "tests/probe/probe_test_support.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

// Last: Xlib defines macros (None, Bool) that the headers above would meet.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

//------------------------------------------------------------------------------
// Processes
//------------------------------------------------------------------------------

// A program found on PATH, or "".
std::string FindProgram(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

//------------------------------------------------------------------------------
// The private X server and the viewer window
//------------------------------------------------------------------------------

struct ViewerSession {
    pid_t server = -1;
    pid_t viewer = -1;
    std::string display;
    Display* x = nullptr;
    Window window = 0;
    std::string xdotool;

    ~ViewerSession() {
        if (x != nullptr)
            XCloseDisplay(x);
        KillChild(viewer);
        KillChild(server);
    }

    // Starts Xvfb on a free display number it picks itself.
    bool StartServer(const std::string& xvfb) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return false;
        server = StartProgram({xvfb, "-displayfd", std::to_string(pipeFds[1]), "-screen", "0",
                               "1024x768x24", "-nolisten", "tcp", "-noreset"},
                              "", "", TempPath("xvfb-output.txt"));
        close(pipeFds[1]);
        std::string number;
        char c;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(pipeFds[0]);
        if (number.empty())
            return false;
        display = ":" + number;
        // An X error (a window that went away) must fail the test, not end it.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        x = XOpenDisplay(display.c_str());
        return x != nullptr;
    }

    // Runs xdotool with `args`. Returns its output, or "" on failure.
    std::string XdoTool(std::vector<std::string> args) {
        args.insert(args.begin(), xdotool);
        ProgramRun run = RunProgram(args, "", display, 30);
        return run.exitCode == 0 ? run.output : "";
    }

    // The window's picture (640 x 480 unless told), rows top to bottom, 3
    // bytes a pixel.
    PngImage Capture(uint32_t width = 640, uint32_t height = 480) {
        PngImage image;
        XImage* ximage = XGetImage(x, window, 0, 0, width, height, AllPlanes, ZPixmap);
        if (ximage == nullptr)
            return image;
        image.width = width;
        image.height = height;
        image.rgb.resize(static_cast<size_t>(width) * height * 3);
        for (uint32_t y = 0; y < height; y++) {
            for (uint32_t xp = 0; xp < width; xp++) {
                unsigned long pixel = XGetPixel(ximage, xp, y);
                uint8_t* out = &image.rgb[3 * (y * width + xp)];
                out[0] = static_cast<uint8_t>((pixel & ximage->red_mask) >> 16);
                out[1] = static_cast<uint8_t>((pixel & ximage->green_mask) >> 8);
                out[2] = static_cast<uint8_t>(pixel & ximage->blue_mask);
            }
        }
        XDestroyImage(ximage);
        return image;
    }

    // Captures every 100 ms until `ready` holds or 20 seconds passed; returns
    // the last picture.
    template <typename Ready>
    PngImage CaptureWhen(Ready ready, uint32_t width = 640, uint32_t height = 480) {
        PngImage image;
        for (int tries = 0; tries < 200; tries++) {
            image = Capture(width, height);
            if (image.width > 0 && ready(image))
                break;
            usleep(100000);
        }
        return image;
    }
};

// Rows above the two overlay lines, whose frame rate changes all the time.
constexpr uint32_t pictureRows = 440;

double ChangedShare(const PngImage& a, const PngImage& b) {
    size_t changed = 0;
    for (uint32_t y = 0; y < pictureRows; y++) {
        for (uint32_t x = 0; x < 640; x++)
            changed += memcmp(a.Pixel(x, y), b.Pixel(x, y), 3) != 0;
    }
    return static_cast<double>(changed) / (640.0 * pictureRows);
}

// The share of pixels not left black, the colour of a pixel nothing covers.
double CoveredShare(const PngImage& image) {
    size_t covered = 0;
    for (uint32_t y = 0; y < pictureRows; y++) {
        for (uint32_t x = 0; x < 640; x++) {
            const uint8_t* p = image.Pixel(x, y);
            covered += (p[0] | p[1] | p[2]) != 0;
        }
    }
    return static_cast<double>(covered) / (640.0 * pictureRows);
}

// The share of pixels painted in one of the untextured drawing's colours.
double FlatShare(const PngImage& image) {
    std::set<uint32_t> flat;
    for (int32_t surface = 0; surface < 65536; surface++) {
        uint8_t rgba[4];
        FlatColour(surface, rgba);
        flat.insert(rgba[0] << 16 | rgba[1] << 8 | rgba[2]);
    }
    size_t count = 0;
    for (uint32_t y = 0; y < pictureRows; y++) {
        for (uint32_t x = 0; x < 640; x++) {
            const uint8_t* p = image.Pixel(x, y);
            count += flat.count(p[0] << 16 | p[1] << 8 | p[2]);
        }
    }
    return static_cast<double>(count) / (640.0 * pictureRows);
}

}  // namespace

TEST(ViewerKeys, RealKeyEventsTurnSwitchAndQuit) {
    ViewerSession session;
    session.xdotool = FindProgram("xdotool");
    std::string xvfb = FindProgram("Xvfb");
    if (session.xdotool.empty() || xvfb.empty())
        GTEST_SKIP() << "xdotool or Xvfb absent: apt-get install xdotool xvfb";
    ASSERT_TRUE(session.StartServer(xvfb)) << "Xvfb did not start";

    // The viewer as a user starts it: no argument, start.bsp and palette.lmp
    // in the working directory.
    std::string folder = TempPath("viewer");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string error;
    ASSERT_TRUE(WriteLevelFile(folder + "/start.bsp", DemoLevelPlan(), &error)) << error;
    ASSERT_TRUE(WritePaletteFile(folder + "/palette.lmp", &error)) << error;
    std::string console = TempPath("viewer-output.txt");
    session.viewer = StartProgram({VELL_BINARY}, folder, session.display, console);

    std::string found =
        session.XdoTool({"search", "--sync", "--limit", "1", "--name", "^Vell 0\\.5$"});
    ASSERT_FALSE(found.empty()) << "no viewer window";
    session.window = static_cast<Window>(strtoul(found.c_str(), nullptr, 10));
    std::string id = std::to_string(session.window);
    // GLUT asks for position (-1, -1); X reads back only what lies on the screen.
    session.XdoTool({"windowmove", "--sync", id, "0", "0"});
    session.XdoTool({"windowfocus", "--sync", id});
    session.XdoTool({"mousemove", "--window", id, "320", "240"});

    // The first pictures: textured, the level covering the window.
    PngImage before =
        session.CaptureWhen([](const PngImage& image) { return CoveredShare(image) > 0.9; });
    ASSERT_GT(CoveredShare(before), 0.9) << "the viewer drew no picture";
    EXPECT_LT(FlatShare(before), 0.2);

    // Left held for most of a second: the view turns.
    session.XdoTool({"keydown", "Left", "sleep", "0.7", "keyup", "Left"});
    usleep(500000);
    PngImage turned = session.Capture();
    EXPECT_GT(ChangedShare(before, turned), 0.3);

    // L: the level's own light, which dims the demo level's floors and
    // brightens its ceilings; only sky and water pixels may stay as they were.
    session.XdoTool({"key", "l"});
    PngImage lit = session.CaptureWhen(
        [&](const PngImage& image) { return ChangedShare(turned, image) > 0.6; });
    EXPECT_GT(ChangedShare(turned, lit), 0.6);

    // T: flat colours from then on.
    session.XdoTool({"key", "t"});
    PngImage flat =
        session.CaptureWhen([](const PngImage& image) { return FlatShare(image) > 0.9; });
    EXPECT_GT(FlatShare(flat), 0.9);
    EXPECT_GT(ChangedShare(turned, flat), 0.5);

    // Escape ends the viewer at once with status 0.
    session.XdoTool({"key", "Escape"});
    int status = WaitWithDeadline(session.viewer, 10);
    session.viewer = -1;
    std::vector<uint8_t> printed = ReadFileBytes(console);
    EXPECT_EQ(status, 0) << std::string(printed.begin(), printed.end());
}

namespace {

// A room with a corridor off it and nothing that moves by itself (no sky, no
// liquid): the picture changes only when the Player does. The fixed start
// stands in it.
LevelPlan StillRoomPlan() {
    LevelPlan plan;
    plan.boxes = {MakePlanBox(0, 0, 0, 1024, 1024, 256), MakePlanBox(600, 400, 0, 700, 1300, 128),
                  MakePlanBox(-300, 100, 0, 10, 200, 96)};
    return plan;
}

// Starts the viewer on `plan` in a folder of its own and gives its window the
// keyboard focus, the pointer in its middle.
void OpenViewer(ViewerSession& session, const LevelPlan& plan, const std::string& name) {
    std::string folder = TempPath(name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string error;
    ASSERT_TRUE(WriteLevelFile(folder + "/start.bsp", plan, &error)) << error;
    ASSERT_TRUE(WritePaletteFile(folder + "/palette.lmp", &error)) << error;
    session.viewer = StartProgram({VELL_BINARY}, folder, session.display, TempPath(name + ".txt"));
    std::string found =
        session.XdoTool({"search", "--sync", "--limit", "1", "--name", "^Vell 0\\.5$"});
    ASSERT_FALSE(found.empty()) << "no viewer window";
    session.window = static_cast<Window>(strtoul(found.c_str(), nullptr, 10));
    std::string id = std::to_string(session.window);
    session.XdoTool({"windowmove", "--sync", id, "0", "0"});
    session.XdoTool({"windowfocus", "--sync", id});
    session.XdoTool({"mousemove", "--window", id, "320", "240"});
}

}  // namespace

// A key released while another window has the focus, and T released with Ctrl
// held (its release arrives as character 20): neither stays held.
TEST(ViewerKeys, KeysReleasedElsewhereOrWithCtrlAreLetGo) {
    ViewerSession session;
    session.xdotool = FindProgram("xdotool");
    std::string xvfb = FindProgram("Xvfb");
    if (session.xdotool.empty() || xvfb.empty())
        GTEST_SKIP() << "xdotool or Xvfb absent: apt-get install xdotool xvfb";
    ASSERT_TRUE(session.StartServer(xvfb)) << "Xvfb did not start";
    ASSERT_NO_FATAL_FAILURE(OpenViewer(session, StillRoomPlan(), "still-room"));
    std::string id = std::to_string(session.window);

    PngImage first =
        session.CaptureWhen([](const PngImage& image) { return CoveredShare(image) > 0.9; });
    ASSERT_GT(CoveredShare(first), 0.9) << "the viewer drew no picture";
    usleep(1500000);  // the fall from the fixed start onto the floor
    PngImage standing = session.Capture();
    usleep(300000);
    ASSERT_LT(ChangedShare(standing, session.Capture()), 0.001) << "the picture is not still";

    // The pointer leaving the window takes no key away: Right keeps turning.
    session.XdoTool({"keydown", "Right", "mousemove", "900", "700", "sleep", "0.3"});
    PngImage pointerOut = session.Capture();
    usleep(300000);
    PngImage stillTurning = session.Capture();
    session.XdoTool({"keyup", "Right", "mousemove", "--window", id, "320", "240", "sleep", "0.3"});
    EXPECT_GT(ChangedShare(pointerOut, stillTurning), 0.05)
        << "the pointer leaving let go of Right";
    standing = session.Capture();

    // Left goes down in the viewer, the focus moves to another window, and
    // Left comes up there.
    Window other =
        XCreateSimpleWindow(session.x, DefaultRootWindow(session.x), 700, 100, 200, 200, 0, 0, 0);
    XStoreName(session.x, other, "elsewhere");
    XMapWindow(session.x, other);
    XSync(session.x, False);
    session.XdoTool({"keydown", "Left", "sleep", "0.4"});
    session.XdoTool({"windowfocus", "--sync", std::to_string(other)});
    session.XdoTool({"keyup", "Left"});
    usleep(300000);
    PngImage away = session.Capture();
    EXPECT_GT(ChangedShare(standing, away), 0.05) << "Left did not turn the view";
    usleep(500000);
    EXPECT_LT(ChangedShare(away, session.Capture()), 0.001) << "still turning after the focus left";
    // Back in the viewer, nothing is held either.
    session.XdoTool({"windowfocus", "--sync", id});
    usleep(300000);
    PngImage back = session.Capture();
    usleep(500000);
    EXPECT_LT(ChangedShare(back, session.Capture()), 0.001) << "turning after the focus came back";

    // T, then Ctrl down, T up, Ctrl up: flat colours; the next T brings the
    // textures back.
    session.XdoTool({"keydown", "t", "sleep", "0.2", "keydown", "ctrl", "sleep", "0.1", "keyup",
                     "t", "sleep", "0.1", "keyup", "ctrl"});
    PngImage flat =
        session.CaptureWhen([](const PngImage& image) { return FlatShare(image) > 0.9; });
    EXPECT_GT(FlatShare(flat), 0.9);
    usleep(300000);
    session.XdoTool({"key", "t"});
    PngImage textured =
        session.CaptureWhen([](const PngImage& image) { return FlatShare(image) < 0.2; });
    EXPECT_LT(FlatShare(textured), 0.2) << "the second press of T was lost";

    XDestroyWindow(session.x, other);
    session.XdoTool({"windowfocus", "--sync", id});
    session.XdoTool({"key", "Escape"});
    EXPECT_EQ(WaitWithDeadline(session.viewer, 10), 0);
    session.viewer = -1;
}

namespace {

// The share of pixels not black in the rectangle x0..x1-1, y0..y1-1.
double CoveredShareIn(const PngImage& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    size_t covered = 0;
    for (uint32_t y = y0; y < y1; y++) {
        for (uint32_t x = x0; x < x1; x++) {
            const uint8_t* p = image.Pixel(x, y);
            covered += (p[0] | p[1] | p[2]) != 0;
        }
    }
    return static_cast<double>(covered) / ((x1 - x0) * (y1 - y0));
}

}  // namespace

// A real level named from another folder, as a level author runs the viewer:
// it starts at the level's start with the palette of the level's folder, the
// picture follows the window's new size, a drag turns the view, F12 writes a
// picture into the working folder and Escape ends the run.
TEST(ViewerKeys, RealLevelFromAnotherFolderResizeDragScreenshotQuit) {
    std::string level = SharedLevel("start.bsp");
    if (level.empty() || SharedLevel("palette.lmp").empty())
        GTEST_SKIP() << "real level start.bsp or its palette absent";
    ViewerSession session;
    session.xdotool = FindProgram("xdotool");
    std::string xvfb = FindProgram("Xvfb");
    if (session.xdotool.empty() || xvfb.empty())
        GTEST_SKIP() << "xdotool or Xvfb absent: apt-get install xdotool xvfb";
    ASSERT_TRUE(session.StartServer(xvfb)) << "Xvfb did not start";

    std::string folder = TempPath("author");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string console = TempPath("author-output.txt");
    session.viewer =
        StartProgram({VELL_BINARY, level, "--spawn"}, folder, session.display, console);
    std::string found =
        session.XdoTool({"search", "--sync", "--limit", "1", "--name", "^Vell 0\\.5$"});
    ASSERT_FALSE(found.empty()) << "no viewer window";
    session.window = static_cast<Window>(strtoul(found.c_str(), nullptr, 10));
    std::string id = std::to_string(session.window);
    session.XdoTool({"windowmove", "--sync", id, "0", "0"});
    session.XdoTool({"windowfocus", "--sync", id});

    PngImage start =
        session.CaptureWhen([](const PngImage& image) { return CoveredShare(image) > 0.5; });
    ASSERT_GT(CoveredShare(start), 0.5) << "the level is not shown from its start";

    // A larger window: the picture fills the part beyond 640 x 480 too.
    session.XdoTool({"windowsize", "--sync", id, "800", "600"});
    PngImage resized = session.CaptureWhen(
        [](const PngImage& image) { return CoveredShareIn(image, 640, 0, 800, 560) > 0.5; }, 800,
        600);
    EXPECT_GT(CoveredShareIn(resized, 640, 0, 800, 560), 0.5) << "the view did not follow";
    EXPECT_GT(CoveredShareIn(resized, 0, 480, 640, 560), 0.5);

    // Dragging with the left button turns the view.
    usleep(300000);
    PngImage still = session.Capture(800, 600);
    session.XdoTool({"mousemove", "--window", id, "400", "300", "mousedown", "1", "mousemove",
                     "--window", id, "520", "300", "mousemove", "--window", id, "640", "300",
                     "mouseup", "1"});
    PngImage dragged = session.CaptureWhen(
        [&](const PngImage& image) { return ChangedShare(still, image) > 0.3; }, 800, 600);
    EXPECT_GT(ChangedShare(still, dragged), 0.3) << "the drag did not turn the view";

    // F12: the picture of the window, as it is now, in the working folder.
    session.XdoTool({"key", "F12"});
    std::string written = folder + "/vell-0001.png";
    PngImage shot;
    for (int tries = 0; tries < 100 && !ReadPng(written, &shot); tries++)
        usleep(100000);
    ASSERT_TRUE(ReadPng(written, &shot)) << "F12 wrote no picture";
    EXPECT_EQ(shot.width, 800u);
    EXPECT_EQ(shot.height, 600u);
    EXPECT_GT(CoveredShareIn(shot, 0, 0, 800, 560), 0.5);

    session.XdoTool({"key", "Escape"});
    int status = WaitWithDeadline(session.viewer, 10);
    session.viewer = -1;
    std::vector<uint8_t> printed = ReadFileBytes(console);
    std::string output(printed.begin(), printed.end());
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Wrote vell-0001.png\n"), std::string::npos) << output;
}
