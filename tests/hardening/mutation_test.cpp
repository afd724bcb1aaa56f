// Mutation suite: damaged copies of the real and built levels through the real
// startup and a few frames of vell-probe. Each run either shows the level or
// ends with one clear message and exit code 1; never a signal, a sanitizer
// report or a hang.
//
// Each family makes a few copies of every source level, from a fixed seed, so
// a run names its copy by its description and a failure comes back the same
// way. VELL_MUTATION_SEED picks other copies and VELL_MUTATION_SCALE makes
// more of them, for longer runs by hand. A failing copy is kept in
// hardening-failures/ of the working folder.
//
// The runs are only worth their time under the sanitizers, so a build without
// them skips the suite unless VELL_HARDENING=1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/hardening/damaged_levels.h"
#include "tests/hardening/probe_runs.h"
#include "tests/support/level_layouts.h"
#include "tests/support/test_support.h"

namespace {

constexpr int framesPerRun = 4;

// Sub-models on from the first frame, a walk and a turn, textures off for the
// last two frames: every drawing path within four frames.
constexpr const char* keyScript = "0:H,1-3:Up+Left,2:T";

// Far above the slowest real run (about a second under the sanitizers).
constexpr double runTimeoutSeconds = 120;

uint32_t MutationSeed() {
    const char* seed = getenv("VELL_MUTATION_SEED");
    return seed != nullptr ? static_cast<uint32_t>(strtoul(seed, nullptr, 10)) : 29;
}

int Copies(int base) {
    const char* scale = getenv("VELL_MUTATION_SCALE");
    int factor = scale != nullptr ? atoi(scale) : 1;
    return base * (factor > 0 ? factor : 1);
}

struct Outcomes {
    int shown = 0;
    int rejected = 0;
};

// The probe's arguments for a level file; every other run of a level with a
// player start begins there, the rest at the viewer's fixed start.
ProbeRun MakeRun(const std::string& description, const std::string& path, bool spawn) {
    ProbeRun run;
    run.name = description;
    run.args = {path,     "--palette", PalettePath(), "--frames", std::to_string(framesPerRun),
                "--keys", keyScript,   "--report",    "-"};
    if (spawn) {
        run.args.push_back("--spawn");
        run.spawn = true;
    }
    return run;
}

size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        count++;
    return count;
}

// Keeps a failing copy where a person can find it, and says where.
std::string KeepFailure(const std::string& path) {
    mkdir("hardening-failures", 0755);
    std::string kept = "hardening-failures/" + path.substr(path.rfind('/') + 1);
    WriteFileBytes(kept, ReadFileBytes(path));
    char* here = getcwd(nullptr, 0);
    std::string where = std::string(here != nullptr ? here : ".") + "/" + kept;
    free(here);
    return where;
}

// How a family finds what it damages: anywhere in the file, or at the field
// offsets of version 29's records.
enum FamilyFields { ANY_LAYOUT, VERSION_29_FIELDS };

// The family's copies of the built levels in the BSP2 and 2PSB layouts. A
// family that finds its fields at version 29's offsets damages the version-29
// level, which is then rewritten (its lump directory is left whole); the
// others damage the rewritten level itself.
std::vector<DamagedLevel> DamageWideLayouts(DamageFamily damage, int copies, FamilyFields fields) {
    std::vector<DamagedLevel> levels;
    for (const SourceLevel& source : BuiltLevels()) {
        for (LevelFormat format : {FORMAT_BSP2, FORMAT_2PSB}) {
            const std::string layout = std::string(" in ") + LevelFormatName(format);
            if (fields == VERSION_29_FIELDS) {
                for (DamagedLevel level : damage(source, copies, MutationSeed())) {
                    level.image = RewriteLevelLayout(level.image, format);
                    level.description += layout;
                    if (!level.image.empty())
                        levels.push_back(level);
                }
            } else {
                SourceLevel wide = {source.name + layout, RewriteLevelLayout(source.image, format),
                                    source.hasPlayerStart};
                std::vector<DamagedLevel> made = damage(wide, copies, MutationSeed());
                levels.insert(levels.end(), made.begin(), made.end());
            }
        }
    }
    return levels;
}

// Runs every copy the family makes of every source level, and of the built
// levels in the later layouts, and judges each run.
Outcomes RunFamily(const char* family, DamageFamily damage, int copies,
                   FamilyFields fields = ANY_LAYOUT) {
    std::vector<DamagedLevel> levels;
    for (const SourceLevel& source : SourceLevels()) {
        std::vector<DamagedLevel> made = damage(source, copies, MutationSeed());
        levels.insert(levels.end(), made.begin(), made.end());
    }
    std::vector<DamagedLevel> wide = DamageWideLayouts(damage, copies, fields);
    levels.insert(levels.end(), wide.begin(), wide.end());
    std::vector<ProbeRun> runs;
    std::vector<std::string> paths;
    for (size_t k = 0; k < levels.size(); k++) {
        std::string path = TempPath(std::string(family) + "-" + std::to_string(k) + ".bsp");
        WriteFileBytes(path, levels[k].image);
        paths.push_back(path);
        runs.push_back(MakeRun(levels[k].description, path, levels[k].hasPlayerStart && k % 2));
    }
    RunProbes(&runs, ProbeJobs(), runTimeoutSeconds);

    Outcomes outcomes;
    for (size_t k = 0; k < runs.size(); k++) {
        const ProbeRun& run = runs[k];
        std::string verdict = JudgeDamagedRun(run, framesPerRun);
        if (!verdict.empty()) {
            ADD_FAILURE() << run.name << (run.spawn ? " (--spawn)" : "") << ": " << verdict
                          << "\n  kept as " << KeepFailure(paths[k]) << "\n  output ends:\n"
                          << OutputTail(run.output, 12);
        } else if (run.exitCode == 0) {
            outcomes.shown++;
        } else {
            outcomes.rejected++;
        }
        unlink(paths[k].c_str());
    }
    printf("%s: %zu copies, %d shown, %d rejected\n", family, runs.size(), outcomes.shown,
           outcomes.rejected);
    return outcomes;
}

TEST(MutationSuite, UndamagedSourcesAreShown) {
    REQUIRE_HARDENING_RUN();
    std::vector<ProbeRun> runs;
    for (const SourceLevel& source : SourceLevels()) {
        std::string path = TempPath("source-" + std::to_string(runs.size()) + ".bsp");
        WriteFileBytes(path, source.image);
        runs.push_back(MakeRun(source.name, path, source.hasPlayerStart));
    }
    RunProbes(&runs, ProbeJobs(), runTimeoutSeconds);
    for (const ProbeRun& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.name << "\n" << OutputTail(run.output, 12);
        EXPECT_EQ(JudgeDamagedRun(run, framesPerRun), "") << run.name;
    }
}

// Families whose copies the loader mostly keeps also have to reach the frames:
// a suite where every copy is rejected would test the loader alone.
TEST(MutationSuite, FlippedBits) {
    REQUIRE_HARDENING_RUN();
    Outcomes outcomes = RunFamily("flipped-bits", FlipBits, Copies(8));
    EXPECT_GT(outcomes.shown, 0);
    EXPECT_GT(outcomes.rejected, 0);
}

TEST(MutationSuite, TruncatedFiles) {
    REQUIRE_HARDENING_RUN();
    Outcomes outcomes = RunFamily("truncated", Truncate, Copies(5));
    EXPECT_GT(outcomes.rejected, 0);
}

TEST(MutationSuite, LumpOffsetsAndLengths) {
    REQUIRE_HARDENING_RUN();
    Outcomes outcomes = RunFamily("lump-directory", DamageLumpDirectory, Copies(8));
    EXPECT_GT(outcomes.rejected, 0);
}

TEST(MutationSuite, IndicesAndCountsPastTheirArrays) {
    REQUIRE_HARDENING_RUN();
    Outcomes outcomes = RunFamily("indices", PushIndicesPastArrays, Copies(16), VERSION_29_FIELDS);
    EXPECT_GT(outcomes.shown, 0);
    EXPECT_GT(outcomes.rejected, 0);
}

TEST(MutationSuite, NonFiniteAndExtremeFloats) {
    REQUIRE_HARDENING_RUN();
    Outcomes outcomes = RunFamily("floats", PoisonFloats, Copies(6));
    EXPECT_GT(outcomes.shown, 0);
}

TEST(MutationSuite, MiptexDirectorySizesAndKinds) {
    REQUIRE_HARDENING_RUN();
    Outcomes outcomes = RunFamily("miptex", DamageMiptex, Copies(7));
    EXPECT_GT(outcomes.shown, 0);
    EXPECT_GT(outcomes.rejected, 0);
}

TEST(MutationSuite, LoopingTreesAndVisibilityRows) {
    REQUIRE_HARDENING_RUN();
    Outcomes outcomes = RunFamily("loops-and-rows", LoopTreesAndRows, Copies(8), VERSION_29_FIELDS);
    EXPECT_GT(outcomes.shown, 0);
}

}  // namespace

// Damaged packs: each run shows a level, or ends with one line naming what is
// wrong (the pack's entry, or the level inside it). Half the runs take the
// palette from the pack itself.
TEST(MutationSuite, DamagedPacks) {
    REQUIRE_HARDENING_RUN();
    std::vector<DamagedLevel> packs = DamagePacks(Copies(24), MutationSeed());
    std::vector<ProbeRun> runs;
    std::vector<std::string> paths;
    for (size_t k = 0; k < packs.size(); k++) {
        std::string path = TempPath("damaged-pack-" + std::to_string(k) + ".pak");
        WriteFileBytes(path, packs[k].image);
        paths.push_back(path);
        ProbeRun run = MakeRun(packs[k].description, path, false);
        if (k % 2 == 1)
            run.args.erase(run.args.begin() + 1, run.args.begin() + 3);  // --palette FILE
        runs.push_back(run);
    }
    RunProbes(&runs, ProbeJobs(), runTimeoutSeconds);
    Outcomes outcomes;
    for (size_t k = 0; k < runs.size(); k++) {
        const ProbeRun& run = runs[k];
        std::string verdict = JudgeDamagedRun(run, framesPerRun);
        // A pack refused as a whole says so in one line of its own.
        const size_t packLines = Count(run.output, "Bad pack file ") +
                                 Count(run.output, "Cannot open file ") +
                                 Count(run.output, "No level in ");
        if (run.exitCode == 1 && packLines == 1 && run.output.find("Failed ") == std::string::npos)
            verdict.clear();
        if (!verdict.empty()) {
            ADD_FAILURE() << run.name << ": " << verdict << "\n  kept as " << KeepFailure(paths[k])
                          << "\n  output ends:\n"
                          << OutputTail(run.output, 12);
        } else if (run.exitCode == 0) {
            outcomes.shown++;
        } else {
            outcomes.rejected++;
        }
        unlink(paths[k].c_str());
    }
    printf("damaged packs: %zu copies, %d shown, %d rejected\n", runs.size(), outcomes.shown,
           outcomes.rejected);
    EXPECT_GT(outcomes.shown, 0);
    EXPECT_GT(outcomes.rejected, 0);
}
