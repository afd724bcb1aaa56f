// Opening levels where they live, through vell-probe in a real window: a
// pack's first or named level, a folder of loose levels and packs, the
// palette inside a pack, damaged packs and zips, ] and [ through a pack with
// a damaged level, --quiet, and a run that ends before its output files are
// written leaving none behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "level/level.h"
#include "tests/probe/probe_test_support.h"
#include "tests/support/test_support.h"
#include "tools/mklevel/mklevel.h"

namespace {

//------------------------------------------------------------------------------
// Fixtures
//------------------------------------------------------------------------------

std::string MakeFolder(const std::string& name) {
    std::string folder = TempPath(name);
    // The result is not checked, so a folder that already exists is used as it stands, with the
    // files it holds.
    mkdir(folder.c_str(), 0777);
    return folder;
}

// The builder's pack (demo, rooms1..3 of 4 rooms, palette), written once.
const std::vector<PackFileSpec>& BuilderPackFiles() {
    // Kept for the whole test process, so the levels are built once and shared by the tests. The
    // list is filled on first use; as long as it is empty, a later call tries to build it again.
    static std::vector<PackFileSpec> files;
    if (files.empty()) {
        std::string error;
        EXPECT_TRUE(BuildLevelPack(4, 1, FORMAT_29, &files, &error)) << error;
    }
    return files;
}

// Finds a file by its exact path in the pack, such as maps/demo.bsp, and returns a copy, so a
// caller can cut or change the bytes without touching the shared list. An unknown path marks the
// test as failed and gives an empty vector; the caller still runs on.
std::vector<uint8_t> FileOf(const std::string& path) {
    for (const PackFileSpec& file : BuilderPackFiles()) {
        if (file.path == path)
            return file.bytes;
    }
    ADD_FAILURE() << "no " << path << " in the builder's pack";
    return {};
}

// Returns nothing because ASSERT_TRUE needs a void function. A failed write leaves this helper and
// marks the test as failed, but does not by itself stop the calling test.
void WritePack(const std::string& path, const std::vector<PackFileSpec>& files) {
    std::string error;
    ASSERT_TRUE(WritePackFile(path, files, &error)) << error;
}

struct ProbeRun {
    ProgramRun run;
    Json report;  // ABSENT without a report
};

// vell-probe with `args` in `directory`, its report read back.
ProbeRun RunProbe(const std::string& directory, std::vector<std::string> args) {
    // Numbers the report files, so one run cannot read back the report that an earlier run of this
    // process wrote.
    static int runs = 0;
    std::string reportPath = TempPath("open-report-" + std::to_string(++runs) + ".json");
    // The program goes first and the report option last, which keeps the caller's own arguments
    // together and in order: the pack or folder, then the level's name, then options.
    args.insert(args.begin(), VELL_PROBE);
    args.insert(args.end(), {"--report", reportPath});
    ProbeRun result;
    result.run = RunWindowProgram(args, directory);
    std::vector<uint8_t> bytes = ReadFileBytes(reportPath);
    std::string error;
    // No bytes means no report was written. That is no failure here, since a run that opens no
    // level is expected to leave the report ABSENT.
    if (!bytes.empty() &&
        !ParseJson(std::string(bytes.begin(), bytes.end()), &result.report, &error))
        ADD_FAILURE() << "report is no JSON: " << error;
    return result;
}

// Counts the places where the piece begins. The search moves on by one character, so overlapping
// finds count too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        count++;
    return count;
}

//------------------------------------------------------------------------------
// Opening
//------------------------------------------------------------------------------

TEST(OpenLevels, PackFirstNamedAndMissingLevelWithItsOwnPalette) {
    REQUIRE_DISPLAY();
    // No palette.lmp anywhere but inside the pack.
    std::string work = MakeFolder("open-pack-work");
    // The pack lies outside the folder the probe runs in, so the palette cannot be picked up from
    // the working directory.
    std::string packs = MakeFolder("open-pack");
    std::string pack = packs + "/pak1.pak";
    WritePack(pack, BuilderPackFiles());

    ProbeRun first = RunProbe(work, {pack, "--frames", "2"});
    EXPECT_EQ(first.run.exitCode, 0) << first.run.output;
    // With no level named, the pack's first one opens; demo stands before rooms1 to rooms3 in the
    // listing checked below.
    EXPECT_EQ(first.report["level"].text, "demo.bsp in pak1.pak");
    const std::vector<uint8_t> demo = FileOf("maps/demo.bsp");

    struct Named {
        const char* name;
        const char* level;
    };
    // One level each by full path in the pack, by bare name and by file name. However it was asked
    // for, the report gives the file name and the pack's name without folders.
    for (const Named& n : {Named{"maps/rooms2.bsp", "rooms2.bsp in pak1.pak"},
                           Named{"rooms3", "rooms3.bsp in pak1.pak"},
                           Named{"rooms1.bsp", "rooms1.bsp in pak1.pak"}}) {
        ProbeRun named = RunProbe(work, {pack, n.name});
        EXPECT_EQ(named.run.exitCode, 0) << n.name << named.run.output;
        EXPECT_EQ(named.report["level"].text, n.level) << n.name;
    }

    // A point file beside a level in the pack is its leak; a damaged one
    // beside another is named with the pack and ignored.
    std::vector<PackFileSpec> withLeak = BuilderPackFiles();
    const std::string points = "300 60 40\n300 200 90\n";
    withLeak.push_back({"maps/demo.pts", std::vector<uint8_t>(points.begin(), points.end())});
    // The line "1 x" is not three numbers, so this file gives no leak.
    withLeak.push_back({"maps/rooms1.pts", {'1', ' ', 'x', '\n'}});
    std::string leakPack = packs + "/leak.pak";
    WritePack(leakPack, withLeak);
    ProbeRun leak = RunProbe(work, {leakPack, "--frames", "2"});
    EXPECT_EQ(leak.run.exitCode, 0) << leak.run.output;
    EXPECT_EQ(Count(leak.run.output, "Leak: 2 points from maps/demo.pts in " + leakPack + "\n"),
              1u)
        << leak.run.output;
    // A bad point file costs only the leak: the level still opens and the exit code stays 0.
    ProbeRun damagedLeak = RunProbe(work, {leakPack, "rooms1", "--frames", "2"});
    EXPECT_EQ(damagedLeak.run.exitCode, 0) << damagedLeak.run.output;
    EXPECT_EQ(Count(damagedLeak.run.output, "Bad point file maps/rooms1.pts in " + leakPack), 1u)
        << damagedLeak.run.output;
    EXPECT_EQ(Count(damagedLeak.run.output, "Leak:"), 0u) << damagedLeak.run.output;

    // A name that is not found ends with 2, where a damaged pack ends with 1. The whole output is
    // compared, so the listing has to keep the pack's order and nothing else may be printed.
    ProbeRun missing = RunProbe(work, {pack, "e1m9"});
    EXPECT_EQ(missing.run.exitCode, 2);
    EXPECT_EQ(missing.run.output, "No level e1m9 in " + pack +
                                      "; its levels:\nmaps/demo.bsp\nmaps/rooms1.bsp\n"
                                      "maps/rooms2.bsp\nmaps/rooms3.bsp\n");
    EXPECT_EQ(missing.report.kind, Json::ABSENT);
}

TEST(OpenLevels, FolderOfLooseLevelsAndPacks) {
    REQUIRE_DISPLAY();
    std::string folder = MakeFolder("open-folder");
    WriteFileBytes(folder + "/a.bsp", FileOf("maps/rooms1.bsp"));
    WriteFileBytes(folder + "/palette.lmp", BuildPaletteFile());
    // This pack has no palette of its own; the loose palette.lmp beside it is the one at hand for
    // its levels.
    WritePack(folder + "/b.pak", {{"maps/inner.bsp", FileOf("maps/rooms2.bsp")},
                                  {"maps/x.bsp", FileOf("maps/demo.bsp")}});

    ProbeRun first = RunProbe(folder, {folder, "--frames", "2"});
    EXPECT_EQ(first.run.exitCode, 0) << first.run.output;
    EXPECT_EQ(first.report["level"].text, folder + "/a.bsp");
    // A bare name is looked up inside the folder's packs too, not only among the loose files.
    ProbeRun inner = RunProbe(folder, {folder, "inner"});
    EXPECT_EQ(inner.report["level"].text, "inner.bsp in b.pak");
    // The same form as in the listing below: the pack's file name, then the path inside it.
    ProbeRun whole = RunProbe(folder, {folder, "b.pak/maps/x.bsp"});
    EXPECT_EQ(whole.report["level"].text, "x.bsp in b.pak");
    ProbeRun missing = RunProbe(folder, {folder, "nothing"});
    EXPECT_EQ(missing.run.exitCode, 2);
    EXPECT_EQ(missing.run.output, "No level nothing in " + folder +
                                      "; its levels:\na.bsp\nb.pak/maps/inner.bsp\n"
                                      "b.pak/maps/x.bsp\n");

    // A loose level without a palette beside it takes the one of a pack there.
    std::string loose = MakeFolder("open-loose");
    WriteFileBytes(loose + "/lone.bsp", FileOf("maps/demo.bsp"));
    WritePack(loose + "/gfx.pak", {{"gfx/palette.lmp", BuildPaletteFile()}});
    // Run from a folder of its own, so that the palette has to be found from where the level lies
    // and not from the working directory.
    ProbeRun lone = RunProbe(MakeFolder("open-loose-work"), {loose + "/lone.bsp"});
    EXPECT_EQ(lone.run.exitCode, 0) << lone.run.output;
    EXPECT_EQ(lone.report["level"].text, loose + "/lone.bsp");
}

TEST(OpenLevels, DamagedPacksAndZipsSayWhatIsWrongInOneLine) {
    REQUIRE_DISPLAY();
    std::string folder = MakeFolder("open-damaged");
    std::vector<uint8_t> pack;
    std::string error;
    ASSERT_TRUE(BuildPackFile({{"maps/a.bsp", FileOf("maps/demo.bsp")}}, &pack, &error));
    int32_t directory;
    // A pack's header is 12 bytes: four of signature, then the directory's offset at byte 4 and
    // its length at byte 8. The offset is needed to place the damage inside the directory.
    memcpy(&directory, pack.data() + 4, 4);
    struct Case {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;
        const char* line;
    };
    // A directory entry is 64 bytes: a name of 56, the offset at 56 and the size at 60. The first
    // case writes the size, and ff ff ff 7f read low byte first is 2147483647; the data's offset
    // stays 12, right behind the header. The second starts at the zero after the 10 letters of
    // maps/a.bsp, and 46 more fill the name to byte 56, leaving no terminator. The third puts a
    // new, shorter name over the old one and ends it with its own zero.
    const Case cases[] = {
        {"past the end",
         static_cast<size_t>(directory) + 60,
         {0xff, 0xff, 0xff, 0x7f},
         "entry 0 (maps/a.bsp) at offset 12 with size 2147483647 lies outside the archive"},
        {"no terminator", static_cast<size_t>(directory) + 10, std::vector<uint8_t>(46, 'y'),
         "entry 0 (maps/a.bspyyyy"},
        {"climbing out",
         static_cast<size_t>(directory),
         {'.', '.', '/', 'a', 0},
         "entry 0 (../a) climbs out of the archive with \"..\""},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so that one case's bytes do not show up in the next.
        std::vector<uint8_t> damaged = pack;
        std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + static_cast<long>(c.at));
        std::string path = folder + "/damaged.pak";
        WriteFileBytes(path, damaged);
        // The palette named here does not exist either, yet the pack's line has to be the only one
        // printed.
        ProbeRun run = RunProbe(folder, {path, "--palette", "/nonexistent.lmp"});
        EXPECT_EQ(run.run.exitCode, 1) << c.name;
        // Found at 0 means the output begins with this text. The line may go on after it, as it
        // does for the name without a terminator, where only the start is given.
        EXPECT_EQ(run.run.output.find("Bad pack file " + path + ": " + c.line), 0u)
            << c.name << ": " << run.run.output;
        EXPECT_EQ(Count(run.run.output, "\n"), 1u) << run.run.output;
    }
    std::string zip = folder + "/levels.zip";
    // Just the first eight bytes of a zip, beginning with its signature PK 3 4; the refusal has to
    // come without the rest of an archive.
    WriteFileBytes(zip, {'P', 'K', 3, 4, 20, 0, 0, 0});
    ProbeRun run = RunProbe(folder, {zip});
    EXPECT_EQ(run.run.exitCode, 1);
    EXPECT_EQ(run.run.output,
              "Cannot read " + zip + ": zip archives are not read (a pack or a level file is)\n");
}

//------------------------------------------------------------------------------
// ] and [
//------------------------------------------------------------------------------

TEST(StepLevels, BracketsSkipADamagedLevelAndWrap) {
    REQUIRE_DISPLAY();
    std::string folder = MakeFolder("step-levels");
    std::vector<uint8_t> damaged = FileOf("maps/rooms1.bsp");
    // The level's header takes 124 bytes, a version and 15 lumps of 8, so the cut at 300 keeps it
    // whole and loses data it points to.
    damaged.resize(300);
    std::string pack = folder + "/steps.pak";
    WritePack(pack, {{"maps/a.bsp", FileOf("maps/demo.bsp")},
                     {"maps/b.bsp", damaged},
                     {"maps/c.bsp", FileOf("maps/rooms2.bsp")},
                     {"gfx/palette.lmp", BuildPaletteFile()}});
    // ] from a skips b to c; ] again wraps to a; [ from a goes back to c,
    // and [ from c skips b to a.
    const char* scripts[][2] = {
        {"2:BracketRight", "c.bsp in steps.pak"},
        {"2:BracketRight,4:BracketRight", "a.bsp in steps.pak"},
        {"2:BracketLeft", "c.bsp in steps.pak"},
        {"2:BracketLeft,4:BracketLeft", "a.bsp in steps.pak"},
    };
    for (const auto& script : scripts) {
        // Seven frames leave time after the last key, pressed at frame 4, for the new level to be
        // shown and reported.
        ProbeRun run = RunProbe(folder, {pack, "--frames", "7", "--keys", script[0]});
        EXPECT_EQ(run.run.exitCode, 0) << script[0] << run.run.output;
        EXPECT_EQ(run.report["level"].text, script[1]) << script[0];
    }
    ProbeRun run = RunProbe(folder, {pack, "--frames", "4", "--keys", "2:BracketRight"});
    const std::string& out = run.run.output;
    // One press tries b, complains about it once and goes on to c in the same step.
    EXPECT_EQ(Count(out, "Bad level file b.bsp in steps.pak: "), 1u) << out;
    EXPECT_EQ(Count(out, "Showing c.bsp in steps.pak\n"), 1u) << out;
    // The Player stands at c's own start.
    Vec3 origin;
    float angle;
    const std::vector<uint8_t> c = FileOf("maps/rooms2.bsp");
    // The level is loaded once more in the test itself, to learn where its start is. This copy is
    // not freed here directly; the FreeEpisode below is the only release in this test.
    uint8_t* image = static_cast<uint8_t*>(malloc(c.size()));
    memcpy(image, c.data(), c.size());
    CaptureOutput(
        [&] { ASSERT_EQ(LoadEpisodeImage("c", image, static_cast<int32_t>(c.size())), 1); });
    ASSERT_EQ(FindPlayerStart(currentEpisode, &origin, &angle), 1);
    // Only x and y are compared, to within one unit; the height is left out.
    EXPECT_NEAR(run.report["player"]["body"].At(0).number, origin.x, 1.0);
    EXPECT_NEAR(run.report["player"]["body"].At(1).number, origin.y, 1.0);
    FreeEpisode(currentEpisode);

    // A pack whose other level never builds: the level stays, with one line.
    std::string lonely = folder + "/lonely.pak";
    // The only other level is the damaged one, so the step passes b and comes round to a again.
    WritePack(lonely, {{"maps/a.bsp", FileOf("maps/demo.bsp")},
                       {"maps/b.bsp", damaged},
                       {"gfx/palette.lmp", BuildPaletteFile()}});
    ProbeRun stays = RunProbe(folder, {lonely, "--frames", "4", "--keys", "2:BracketRight"});
    EXPECT_EQ(stays.report["level"].text, "a.bsp in lonely.pak");
    EXPECT_EQ(Count(stays.run.output,
                    "No other level of " + lonely + " could be shown; a.bsp in lonely.pak stays\n"),
              1u)
        << stays.run.output;
}

//------------------------------------------------------------------------------
// Console and output files
//------------------------------------------------------------------------------

TEST(ProbeConsole, QuietPrintsNoFrameRateAndAFailedRunLeavesNoFiles) {
    REQUIRE_DISPLAY();
    std::string folder = MakeFolder("probe-console");
    std::string level = folder + "/demo.bsp";
    WriteFileBytes(level, FileOf("maps/demo.bsp"));
    WriteFileBytes(folder + "/palette.lmp", BuildPaletteFile());
    ProbeRun loud = RunProbe(folder, {level, "--frames", "30"});
    EXPECT_GT(Count(loud.run.output, "fps: "), 0u) << loud.run.output;
    // The same 30 frames as the loud run, which shows that a rate would have been printed by then.
    // The search is for plain "fps", wider than the "fps: " looked for above.
    ProbeRun quiet = RunProbe(folder, {level, "--frames", "30", "--quiet"});
    EXPECT_EQ(quiet.run.exitCode, 0);
    EXPECT_EQ(Count(quiet.run.output, "fps"), 0u) << quiet.run.output;

    // The cases share these two paths, and each case checks that neither file exists after its
    // run.
    std::string shot = folder + "/shot.png", report = folder + "/report.json";
    struct Failure {
        std::vector<std::string> args;
        int exitCode;
    };
    // A level that is not there ends with 2 and one that cannot be read with 1. Escape at frame 1
    // of 3 is an ordinary way to quit and ends with 0, but comes before the frame after which the
    // files would be written.
    const Failure failures[] = {
        {{folder + "/missing.bsp"}, 2},
        {{folder + "/short.bsp"}, 1},
        {{level, "--keys", "1:Escape", "--frames", "3"}, 0},
    };
    // Three bytes are too few even for the version number of four that a level begins with.
    WriteFileBytes(folder + "/short.bsp", {1, 2, 3});
    for (const Failure& f : failures) {
        // The command is put together here because RunProbe would add a report path of its own.
        std::vector<std::string> args = {VELL_PROBE};
        args.insert(args.end(), f.args.begin(), f.args.end());
        args.insert(args.end(), {"--shot", shot, "--report", report});
        ProgramRun run = RunWindowProgram(args, folder);
        EXPECT_EQ(run.exitCode, f.exitCode) << f.args[0] << run.output;
        struct stat info;
        // A stat that does not return 0 means that there is no such file.
        EXPECT_NE(stat(shot.c_str(), &info), 0) << f.args[0] << ": the shot was left behind";
        EXPECT_NE(stat(report.c_str(), &info), 0) << f.args[0] << ": the report was left behind";
    }
}

}  // namespace
