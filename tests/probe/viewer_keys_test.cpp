// The viewer end to end: `vell` on the demo level in a private Xvfb server,
// driven by real key events from xdotool, its window read back through X.
// Left turns the view, L lights it, T switches to flat colours, Escape ends
// the process with status 0. There is no window manager, as on a bare X
// server. Nothing waits a fixed time: each step waits, with a deadline, for
// what it expects (a picture, a file, frames the viewer drew, which the X
// DAMAGE extension reports).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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
#include <X11/extensions/Xdamage.h>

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

// Seconds on the steady clock.
double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Asks `done` every 20 ms until it holds or `seconds` passed; returns whether
// it held.
template <typename Done>
bool WaitFor(Done done, double seconds) {
    const double deadline = Now() + seconds;
    while (!done()) {
        if (Now() > deadline)
            return false;
        usleep(20000);
    }
    return true;
}

// How long a step waits for what it expects before the test fails.
constexpr double deadlineSeconds = 20;

//------------------------------------------------------------------------------
// The private X server and the viewer window
//------------------------------------------------------------------------------

// Rows above the two overlay lines, whose frame rate changes all the time.
constexpr uint32_t pictureRows = 440;

double ChangedShare(const PngImage& a, const PngImage& b) {
    if (a.width < 640 || b.width < 640 || a.height < pictureRows || b.height < pictureRows)
        return 1;
    size_t changed = 0;
    for (uint32_t y = 0; y < pictureRows; y++) {
        for (uint32_t x = 0; x < 640; x++)
            changed += memcmp(a.Pixel(x, y), b.Pixel(x, y), 3) != 0;
    }
    return static_cast<double>(changed) / (640.0 * pictureRows);
}

struct ViewerSession {
    pid_t server = -1;
    pid_t viewer = -1;
    std::string display;
    Display* x = nullptr;
    Window window = 0;
    std::string xdotool;
    int damageEventBase = 0;
    Damage damage = 0;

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

    // Captures until `ready` holds or the deadline passed; returns the last
    // picture.
    template <typename Ready>
    PngImage CaptureWhen(Ready ready, uint32_t width = 640, uint32_t height = 480) {
        PngImage image;
        WaitFor(
            [&] {
                image = Capture(width, height);
                return image.width > 0 && ready(image);
            },
            deadlineSeconds);
        return image;
    }

    // Starts counting the window's frames: every picture the viewer puts on
    // the window damages it.
    bool WatchFrames() {
        int errorBase = 0;
        if (!XDamageQueryExtension(x, &damageEventBase, &errorBase))
            return false;
        damage = XDamageCreate(x, window, XDamageReportNonEmpty);
        XSync(x, False);
        return damage != 0;
    }

    // Waits until the viewer has put `frames` more pictures on the window,
    // each begun after the one before was seen; the first may have been under
    // way already. Returns false at the deadline.
    bool WaitForFrames(int frames) {
        const double deadline = Now() + deadlineSeconds;
        for (int k = 0; k < frames; k++) {
            XDamageSubtract(x, damage, 0, 0);
            XFlush(x);
            bool drawn = false;
            while (!drawn) {
                while (!drawn && XPending(x) > 0) {
                    XEvent event;
                    XNextEvent(x, &event);
                    drawn = event.type == damageEventBase + XDamageNotify;
                }
                if (drawn)
                    break;
                if (Now() > deadline)
                    return false;
                usleep(2000);
            }
        }
        return true;
    }

    // The picture once the viewer has drawn frames for at least `ms` of its
    // time from now, so that every key event sent before is acted on and the
    // Player has moved for that long.
    PngImage CaptureAfter(int ms, uint32_t width = 640, uint32_t height = 480) {
        usleep(static_cast<useconds_t>(ms) * 1000);
        EXPECT_TRUE(WaitForFrames(3)) << "the viewer drew nothing";
        return Capture(width, height);
    }

    // Presses and releases each key in turn, each in a frame after the one
    // before: two presses of keys the viewer reads as one key within a frame
    // would count once.
    void PressOneAFrame(const std::vector<std::string>& keys) {
        for (const std::string& key : keys) {
            XdoTool({"key", key});
            EXPECT_TRUE(WaitForFrames(2)) << "the viewer drew nothing after " << key;
        }
    }

    // Waits until the picture stays the same over 150 ms of the viewer's
    // frames; *still gets it. False when it kept changing up to the deadline.
    bool WaitUntilStill(PngImage* still) {
        const double deadline = Now() + deadlineSeconds;
        PngImage last = CaptureAfter(0);
        while (Now() < deadline) {
            PngImage next = CaptureAfter(150);
            if (ChangedShare(last, next) < 0.001) {
                *still = next;
                return true;
            }
            last = next;
        }
        *still = last;
        return false;
    }
};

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

// The mean channel value of the picture.
double MeanLevel(const PngImage& image) {
    double sum = 0;
    for (uint32_t y = 0; y < pictureRows; y++) {
        for (uint32_t x = 0; x < 640; x++) {
            const uint8_t* p = image.Pixel(x, y);
            sum += p[0] + p[1] + p[2];
        }
    }
    return sum / (3.0 * 640.0 * pictureRows);
}

}  // namespace

// Skips the test when xdotool or Xvfb is absent; else starts the private
// server.
#define START_SESSION(session)                                                  \
    (session).xdotool = FindProgram("xdotool");                                 \
    std::string xvfb = FindProgram("Xvfb");                                     \
    if ((session).xdotool.empty() || xvfb.empty())                              \
        GTEST_SKIP() << "xdotool or Xvfb absent: apt-get install xdotool xvfb"; \
    ASSERT_TRUE((session).StartServer(xvfb)) << "Xvfb did not start"

namespace {

// Finds the viewer's window, puts it at the screen's corner, gives it the
// keyboard focus with the pointer in its middle and starts counting its
// frames.
void TakeViewerWindow(ViewerSession& session) {
    std::string found =
        session.XdoTool({"search", "--sync", "--limit", "1", "--name", "^Vell 0\\.5$"});
    ASSERT_FALSE(found.empty()) << "no viewer window";
    session.window = static_cast<Window>(strtoul(found.c_str(), nullptr, 10));
    std::string id = std::to_string(session.window);
    // GLUT asks for position (-1, -1); X reads back only what lies on the screen.
    session.XdoTool({"windowmove", "--sync", id, "0", "0"});
    session.XdoTool({"windowfocus", "--sync", id});
    session.XdoTool({"mousemove", "--window", id, "320", "240"});
    ASSERT_TRUE(session.WatchFrames()) << "the X server has no DAMAGE extension";
}

}  // namespace

TEST(ViewerKeys, RealKeyEventsTurnSwitchAndQuit) {
    ViewerSession session;
    START_SESSION(session);

    // The viewer as a user starts it: no argument, start.bsp and palette.lmp
    // in the working directory.
    std::string folder = TempPath("viewer");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string error;
    ASSERT_TRUE(WriteLevelFile(folder + "/start.bsp", DemoLevelPlan(), &error)) << error;
    ASSERT_TRUE(WritePaletteFile(folder + "/palette.lmp", &error)) << error;
    std::string console = TempPath("viewer-output.txt");
    session.viewer = StartProgram({VELL_BINARY}, folder, session.display, console);
    ASSERT_NO_FATAL_FAILURE(TakeViewerWindow(session));

    // The first pictures: textured, the level covering the window.
    PngImage before =
        session.CaptureWhen([](const PngImage& image) { return CoveredShare(image) > 0.9; });
    ASSERT_GT(CoveredShare(before), 0.9) << "the viewer drew no picture";
    EXPECT_LT(FlatShare(before), 0.2);

    // Left held: the view turns.
    session.XdoTool({"keydown", "Left"});
    PngImage turned = session.CaptureWhen(
        [&](const PngImage& image) { return ChangedShare(before, image) > 0.3; });
    session.XdoTool({"keyup", "Left"});
    EXPECT_GT(ChangedShare(before, turned), 0.3) << "Left did not turn the view";
    turned = session.CaptureAfter(0);

    // L: the level's own light, which dims the demo level's floors and
    // brightens its ceilings; only sky and water pixels may stay as they were.
    session.XdoTool({"key", "l"});
    PngImage lit = session.CaptureWhen(
        [&](const PngImage& image) { return ChangedShare(turned, image) > 0.6; });
    EXPECT_GT(ChangedShare(turned, lit), 0.6);

    // The brightness keys: + and the keypad's + two steps up (x1.5625), then
    // -, _ and the keypad's - twice four steps down (x0.64).
    const double litLevel = MeanLevel(lit);
    session.PressOneAFrame({"plus", "KP_Add"});
    PngImage brighter = session.CaptureWhen(
        [&](const PngImage& image) { return MeanLevel(image) > litLevel * 1.3; });
    EXPECT_GT(MeanLevel(brighter), litLevel * 1.3);
    session.PressOneAFrame({"minus", "underscore", "KP_Subtract", "KP_Subtract"});
    PngImage darker = session.CaptureWhen(
        [&](const PngImage& image) { return MeanLevel(image) < litLevel * 0.8; });
    EXPECT_LT(MeanLevel(darker), litLevel * 0.8);
    EXPECT_GT(MeanLevel(darker), litLevel * 0.5);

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

// Starts the viewer on `plan` in a folder of its own and takes its window.
void OpenViewer(ViewerSession& session, const LevelPlan& plan, const std::string& name) {
    std::string folder = TempPath(name);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string error;
    ASSERT_TRUE(WriteLevelFile(folder + "/start.bsp", plan, &error)) << error;
    ASSERT_TRUE(WritePaletteFile(folder + "/palette.lmp", &error)) << error;
    session.viewer = StartProgram({VELL_BINARY}, folder, session.display, TempPath(name + ".txt"));
    ASSERT_NO_FATAL_FAILURE(TakeViewerWindow(session));
}

}  // namespace

// Which keys stay held as the pointer and the focus move: the pointer leaving
// the window takes none away; a key released while another window has the
// focus is let go; with the focus at PointerRoot (no window manager, the
// keyboard follows the pointer) after it was elsewhere, held keys act; and T
// released with Ctrl held (its release arrives as character 20) is let go.
TEST(ViewerKeys, KeysHeldAsThePointerAndTheFocusMove) {
    ViewerSession session;
    START_SESSION(session);
    ASSERT_NO_FATAL_FAILURE(OpenViewer(session, StillRoomPlan(), "still-room"));
    std::string id = std::to_string(session.window);

    PngImage first =
        session.CaptureWhen([](const PngImage& image) { return CoveredShare(image) > 0.9; });
    ASSERT_GT(CoveredShare(first), 0.9) << "the viewer drew no picture";
    // The fall from the fixed start onto the floor.
    PngImage standing;
    ASSERT_TRUE(session.WaitUntilStill(&standing)) << "the picture is not still";

    // The pointer leaving the window takes no key away: Right keeps turning.
    session.XdoTool({"keydown", "Right", "mousemove", "900", "700"});
    PngImage pointerOut = session.CaptureAfter(50);
    PngImage stillTurning = session.CaptureWhen(
        [&](const PngImage& image) { return ChangedShare(pointerOut, image) > 0.05; });
    session.XdoTool({"keyup", "Right", "mousemove", "--window", id, "320", "240"});
    EXPECT_GT(ChangedShare(pointerOut, stillTurning), 0.05)
        << "the pointer leaving let go of Right";
    ASSERT_TRUE(session.WaitUntilStill(&standing)) << "still turning after Right came up";

    // Left goes down in the viewer, the focus moves to another window, and
    // Left comes up there.
    Window other =
        XCreateSimpleWindow(session.x, DefaultRootWindow(session.x), 700, 100, 200, 200, 0, 0, 0);
    XStoreName(session.x, other, "elsewhere");
    XMapWindow(session.x, other);
    XSync(session.x, False);
    session.XdoTool({"keydown", "Left"});
    PngImage turning = session.CaptureWhen(
        [&](const PngImage& image) { return ChangedShare(standing, image) > 0.05; });
    EXPECT_GT(ChangedShare(standing, turning), 0.05) << "Left did not turn the view";
    session.XdoTool({"windowfocus", "--sync", std::to_string(other)});
    session.XdoTool({"keyup", "Left"});
    PngImage away;
    EXPECT_TRUE(session.WaitUntilStill(&away)) << "still turning after the focus left";

    // The focus at PointerRoot, the pointer in the viewer: nothing is held,
    // and Left held keeps turning the view, frame after frame.
    XSetInputFocus(session.x, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(session.x, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(session.x, &focus, &revert);
    ASSERT_EQ(focus, static_cast<Window>(PointerRoot));
    PngImage pointerRoot = session.CaptureAfter(150);
    EXPECT_LT(ChangedShare(away, pointerRoot), 0.001) << "turning at PointerRoot with no key held";
    session.XdoTool({"keydown", "Left"});
    turning = session.CaptureWhen(
        [&](const PngImage& image) { return ChangedShare(pointerRoot, image) > 0.05; });
    EXPECT_GT(ChangedShare(pointerRoot, turning), 0.05) << "Left did not turn at PointerRoot";
    PngImage turningOn = session.CaptureWhen(
        [&](const PngImage& image) { return ChangedShare(turning, image) > 0.05; });
    session.XdoTool({"keyup", "Left"});
    EXPECT_GT(ChangedShare(turning, turningOn), 0.05)
        << "Left held stopped acting with the focus at PointerRoot";
    EXPECT_TRUE(session.WaitUntilStill(&away)) << "turning after Left came up at PointerRoot";

    // Back in the viewer, nothing is held either.
    session.XdoTool({"windowfocus", "--sync", id});
    PngImage back = session.CaptureAfter(0);
    EXPECT_LT(ChangedShare(back, session.CaptureAfter(150)), 0.001)
        << "turning after the focus came back";

    // T, then Ctrl down, T up, Ctrl up, each in a frame of its own: flat
    // colours; the next T brings the textures back.
    session.XdoTool({"keydown", "t"});
    EXPECT_TRUE(session.WaitForFrames(2));
    session.XdoTool({"keydown", "ctrl"});
    EXPECT_TRUE(session.WaitForFrames(2));
    session.XdoTool({"keyup", "t"});
    EXPECT_TRUE(session.WaitForFrames(2));
    session.XdoTool({"keyup", "ctrl"});
    PngImage flat =
        session.CaptureWhen([](const PngImage& image) { return FlatShare(image) > 0.9; });
    EXPECT_GT(FlatShare(flat), 0.9);
    EXPECT_TRUE(session.WaitForFrames(2));
    session.XdoTool({"key", "t"});
    PngImage textured =
        session.CaptureWhen([](const PngImage& image) { return FlatShare(image) < 0.2; });
    EXPECT_LT(FlatShare(textured), 0.2) << "the second press of T was lost";

    XDestroyWindow(session.x, other);
    session.XdoTool({"key", "Escape"});
    EXPECT_EQ(WaitWithDeadline(session.viewer, 10), 0);
    session.viewer = -1;
}

namespace {

// The share of pixels not black in the rectangle x0..x1-1, y0..y1-1.
double CoveredShareIn(const PngImage& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    if (image.width < x1 || image.height < y1)
        return 0;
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
    REQUIRE_SHARED_LEVEL(level, "start.bsp");
    ViewerSession session;
    START_SESSION(session);

    std::string folder = TempPath("author");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string console = TempPath("author-output.txt");
    session.viewer =
        StartProgram({VELL_BINARY, level, "--spawn"}, folder, session.display, console);
    ASSERT_NO_FATAL_FAILURE(TakeViewerWindow(session));
    std::string id = std::to_string(session.window);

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
    PngImage still = session.CaptureAfter(0, 800, 600);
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
    ASSERT_TRUE(WaitFor([&] { return ReadPng(written, &shot); }, deadlineSeconds))
        << "F12 wrote no picture";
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
