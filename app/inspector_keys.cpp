// The inspector's keys and starts: X the crosshair and inspector lines, E the
// entity markers, N and B the next and previous entity, J the next point of
// the leak, K the outlines, F1 the help panel, acted on through the frame's
// commands; --entity and the point file.
//
// Going to an entity or a leak point switches free flight on, so the eye
// stays where it was put.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "movement/movement.h"
#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// Where the eye goes beside an entity: this far across, this far above.
constexpr float entityViewDistance = 64.0f;
constexpr float entityViewHeight = 24.0f;

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

// The leak point J goes to next, starting afresh with each Episode.
const Episode* leakOf = nullptr;
int32_t nextLeakPoint = 0;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// The point an entity is looked at: its origin, or its sub-model's box
// centre. Returns false when it has neither.
bool EntityPlace(const Episode* e, int32_t index, Vec3* place) {
    const LevelEntity& entity = e->entities.entities[index];
    if (entity.model > 0 && entity.model < e->numHulls) {
        const Hull& hull = e->hulls[entity.model];
        *place = {(hull.mins.x + hull.maxs.x) * 0.5f, (hull.mins.y + hull.maxs.y) * 0.5f,
                  (hull.mins.z + hull.maxs.z) * 0.5f};
        return std::isfinite(place->x) && std::isfinite(place->y) && std::isfinite(place->z);
    }
    if (entity.hasOrigin) {
        *place = entity.origin;
        return true;
    }
    return false;
}

// Puts the flying eye at `eye`, facing `target`.
void LookFrom(Player& p, Vec3 eye, Vec3 target) {
    if (!freeFlight)
        StartFlight(p);
    p.eyePos = eye;
    p.bodyPos = {eye.x, eye.y, eye.z - p.eyeHeight};
    double dx = target.x - eye.x, dy = target.y - eye.y, dz = target.z - eye.z;
    double across = std::sqrt(dx * dx + dy * dy);
    if (across > 0)
        p.yaw = static_cast<float>(std::atan2(dy, dx) / degreesToRadians);
    // The view's vertical facing is the sine of pitch over a unit across, so
    // this pitch puts the target at the centre.
    double rise = across > 0 ? dz / across : (dz > 0 ? 1.0 : -1.0);
    if (rise > 1)
        rise = 1;
    if (rise < -1)
        rise = -1;
    p.pitch = static_cast<float>(std::asin(rise) / degreesToRadians);
    p.forwardSpeed = p.sideSpeed = p.verticalSpeed = 0.0f;
    UpdateFacing(p);
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int GoToEntity(Player& p, int32_t index) {
    const Episode* e = currentEpisode;
    Vec3 target;
    if (e == nullptr || index < 0 || index >= e->entities.numEntities ||
        !EntityPlace(e, index, &target))
        return 0;
    // On the side of the eye before the jump; straight above or below it, the
    // eye keeps its heading.
    double dx = p.eyePos.x - target.x, dy = p.eyePos.y - target.y;
    double across = std::sqrt(dx * dx + dy * dy);
    if (!(across > 0.001)) {
        double heading = p.yaw * degreesToRadians;
        dx = -std::cos(heading);
        dy = -std::sin(heading);
        across = 1;
    }
    Vec3 eye = {static_cast<float>(target.x + dx / across * entityViewDistance),
                static_cast<float>(target.y + dy / across * entityViewDistance),
                target.z + entityViewHeight};
    LookFrom(p, eye, target);
    inspector.entity = index;
    inspector.pickOn = 1;
    return 1;
}

int32_t NextPlacedEntity(int32_t from, int32_t step) {
    const Episode* e = currentEpisode;
    if (e == nullptr)
        return -1;
    int32_t count = e->entities.numEntities;
    Vec3 place;
    int32_t k = from;
    for (int32_t tried = 0; tried < count; tried++) {
        if (k < 0)
            k = step > 0 ? 0 : count - 1;
        else
            k = ((k + step) % count + count) % count;
        if (EntityPlace(e, k, &place))
            return k;
    }
    return -1;
}

int GoToNextLeakPoint(Player& p) {
    const Episode* e = currentEpisode;
    if (e == nullptr || e->leak.numPoints == 0)
        return 0;
    if (leakOf != e) {
        leakOf = e;
        nextLeakPoint = 0;
    }
    const LeakPoints& leak = e->leak;
    int32_t k = nextLeakPoint % leak.numPoints;
    nextLeakPoint = k + 1;
    Vec3 next = leak.points[k + 1 < leak.numPoints ? k + 1 : k];
    Vec3 eye = leak.points[k];
    if (k + 1 >= leak.numPoints && k > 0) {
        // The last point faces along the last piece of the line.
        Vec3 before = leak.points[k - 1];
        next = {2 * eye.x - before.x, 2 * eye.y - before.y, 2 * eye.z - before.z};
    }
    LookFrom(p, eye, next);
    return 1;
}

int LoadLevelPointFile(const char* pointFile) {
    Episode* e = currentEpisode;
    if (e == nullptr)
        return 0;
    std::string path;
    if (pointFile != nullptr) {
        path = pointFile;
    } else {
        path = levelPath;
        if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".bsp") == 0)
            path.resize(path.size() - 4);
        path += ".pts";
    }
    uint8_t* text = nullptr;
    FileFailure failure;
    int32_t size = -1;
    // A level of a pack has its point file beside it in the pack.
    const bool inPack = pointFile == nullptr && levelArchive != nullptr;
    if (inPack) {
        PackDirectory directory;
        std::string reason;
        if (!ReadPackDirectory(levelArchive, &directory, &failure, &reason) ||
            FindPackEntry(directory, path.c_str()) < 0)
            return 0;  // no leak beside the level
        size = ReadPackFile(levelArchive, path.c_str(), maxPointFileBytes + 1, &text, &failure,
                            &reason);
        path += std::string(" in ") + levelArchive;
    } else {
        if (pointFile == nullptr) {
            FILE* file = fopen(path.c_str(), "rb");
            if (file == nullptr)
                return 0;  // no leak beside the level
            fclose(file);
        }
        size = ReadFileStart(path.c_str(), maxPointFileBytes + 1, &text, &failure);
    }
    if (size < 0) {
        BeginMessageLine();
        printf("Cannot read point file %s\n", PrintableText(path.c_str(), path.size()).c_str());
        return 0;
    }
    char fault[96];
    int read = ParsePointFile(reinterpret_cast<const char*>(text), static_cast<size_t>(size),
                              &e->leak, fault, sizeof fault);
    free(text);
    std::string shown = PrintableText(path.c_str(), path.size());
    if (!read) {
        PrintMessage("Bad point file %s: %s; no leak drawn\n", shown.c_str(), fault);
        return 0;
    }
    PrintMessage("Leak: %d points from %s\n", e->leak.numPoints, shown.c_str());
    return 1;
}

void ProcessInspectorKeys(const KeySet& pressed, FrameCommands* commands) {
    commands->togglePick = pressed[KEY_X];
    commands->toggleMarkers = pressed[KEY_E];
    commands->nextEntity = pressed[KEY_N];
    commands->previousEntity = pressed[KEY_B];
    commands->nextLeakPoint = pressed[KEY_J];
    commands->toggleOutlines = pressed[KEY_K];
    commands->toggleHelp = pressed[KEY_F1];
}

void ApplyInspectorCommands(const FrameCommands& commands) {
    if (commands.togglePick)
        inspector.pickOn = !inspector.pickOn;
    if (commands.toggleMarkers)
        inspector.markersOn = !inspector.markersOn;
    if (commands.toggleOutlines)
        inspector.outlinesOn = !inspector.outlinesOn;
    if (commands.toggleHelp)
        inspector.helpOn = !inspector.helpOn;
    // N and B together cancel out.
    if (commands.nextEntity != commands.previousEntity)
        GoToEntity(player, NextPlacedEntity(inspector.entity, commands.nextEntity ? 1 : -1));
    if (commands.nextLeakPoint)
        GoToNextLeakPoint(player);
}
