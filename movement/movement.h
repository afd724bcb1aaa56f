// movement: the Player, tracing through the clip hulls, sliding moves and the
// Player's motion.
//
// The clip hulls are the level's boundnode trees; the Player's body moves
// through hull collisionHull of the world with gravity, friction, step-up and
// sliding, and the eye follows it.
//
// Dependencies: level/.
#pragma once

#include <cstdint>

#include "level/level.h"

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

struct Player {
    float eyeHeight;
    Vec3 eyePos;
    Vec3 facing;  // (cos yaw, sin yaw, sin pitch)
    Vec3 bodyPos;
    float yaw;    // degrees, 0 along +x, 90 along +y
    float pitch;  // degrees, positive up
    float forwardSpeed;
    float sideSpeed;
    float verticalSpeed;
    float bobPhase;
    int32_t onGround;
};

// Angles of the Player and the views are in degrees; this turns them into
// radians.
constexpr double degreesToRadians = 0.017453292519943295;

// The Player's fixed start, where the viewer always begins: the body point,
// the eye this far above it, and the heading (degrees, 90 along +y).
constexpr Vec3 fixedStartBody = {540.0f, 260.0f, 120.0f};
constexpr float startEyeHeight = 24.0f;
constexpr float fixedStartYaw = 90.0f;

// The clip hulls a Player's body may move through (headNode index of the
// world hull): the large one, 64 units wide and 88 tall (the body point 24
// units above its bottom), and the small one, 32 wide and 56 tall.
constexpr int32_t largeHull = 2;
constexpr int32_t smallHull = 1;

// The most steps one call of MovePlayer runs: about a second. A frame after a
// longer stall drops the rest for motion, so that no stall can make a frame
// run millions of collision steps.
constexpr uint32_t maxMotionSteps = 64;

// Boundnodes the traces and point tests of one MovePlayer may visit. Real
// levels' walks visit at most a few thousand a frame and about 640 a step, so
// 64 steps stay below 41,000; a hostile hull 820,000 boundnodes deep spends it
// in two or three walks. Past it the frame's motion stops, the step that ran
// it out undone, and the level gets one line.
constexpr int64_t maxFrameMotionVisits = 2000000;

// Boundnodes the point tests of one settle may pass: some 137,000 points of a
// search that finds nothing, each a walk down the clip hull. Real levels'
// settles pass at most 300,000 when they find room and 1.5 million when
// they find none; a hostile hull thousands deep ends the search early, with
// one line for the level, instead of taking minutes.
constexpr int64_t maxSettleVisits = 8000000;

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

extern Player player;

// The clip hull the Player moves through: largeHull unless chosen otherwise.
extern int32_t collisionHull;
// Chooses it (largeHull or smallHull), as --hull does at startup; tests put
// largeHull back through it.
void SetCollisionHull(int32_t hull);

// Boundnodes the last TraceClipHull visited, the point tests that placed its
// pieces lying in a plane included: at most three times numBoundNodes.
extern int32_t traceNodeVisits;

// Boundnodes all traces and point tests have visited since the run began, for
// measuring what a frame or a settle costs.
extern int64_t boundNodeVisitTotal;

// While boundNodeVisitTotal has reached this, traces and point tests walk no
// boundnode: a point test finds solid, a trace is blocked at its start.
// MovePlayer sets it for its steps; otherwise it is INT64_MAX.
extern int64_t boundNodeVisitLimit;

// Boundnodes the point tests of the last SettlePlayer passed.
extern int64_t settleNodeVisits;

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Puts a Player in its starting state, whatever level is loaded.
void PlacePlayerAtStart(Player& p);

// Puts the body at the origin of the level's first info_player_start (moved
// out of solid space as SettlePlayer does), the eye eyeHeight above it, and
// its "angle" as yaw. Returns 0, changing nothing, when the level has none.
int PlacePlayerAtLevelStart(Player& p);

// Stands the body at a start's origin (moved out of solid space as
// SettleAtStart does, which may choose the small body), the eye eyeHeight
// above it, facing yaw `angle`; pitch, speeds and the rest stay as they are.
void StandPlayerAt(Player& p, Vec3 origin, float angle);

// Traces start..end through the clip hull rooted at node. Returns 1 when the
// segment enters solid space after empty space, with impact and plane set.
int32_t TraceClipHull(int32_t node, Vec3 start, Vec3 end, Vec3* impact, const Plane** plane);

// The sub-models the body collides with besides the world: with `shown` set
// (sub-models drawn), every sub-model's clip hull for the body, but those of
// entities that never block (classnames starting "trigger_", and
// func_illusionary); with it clear, none. Chosen again only when the level,
// `shown` or the body changed.
void ChooseBlockingSubModels(int32_t shown);

// How many sub-models block the body now.
int32_t BlockingSubModelCount();

// TraceClipHull through the Player's world hull root `node` and the blocking
// sub-models' hulls: the nearest impact of them all. Another node is traced
// alone.
int32_t TraceBody(int32_t node, Vec3 start, Vec3 end, Vec3* impact, const Plane** plane);

// HullPointEmpty of the Player's world hull root `node`, and empty in every
// blocking sub-model's hull too.
int32_t BodyPointEmpty(int32_t node, Vec3 point);

// Moves from toward *to, sliding along what blocks the way. Returns 1 when
// blocked (then *to is the reached position), 0 when nothing was hit.
int32_t SlideMove(int32_t node, Vec3 from, Vec3* to);

// Returns 1 when point lies in empty space (contents -1) of the clip hull.
int32_t HullPointEmpty(int32_t node, Vec3 point);

// Advances the Player by `steps` whole steps of 16 ms, one after the other (at
// most maxMotionSteps), then points facing along yaw and pitch. 0 steps move
// nothing.
void MovePlayer(Player& p, uint32_t steps);

// What the walking keys add to the speeds for one step: on the ground all of
// it; in the air no more than takes a speed to the top that walking with
// Shift reaches on the ground (4.5 a step), so that Up held in a jump adds
// no speed without end.
void AddWalkSpeed(Player& p, float forwardChange, float sideChange);

// Points facing along yaw and pitch: (cos yaw, sin yaw, sin pitch).
void UpdateFacing(Player& p);

// The root of the Player's clip hull (headNode[collisionHull] of the world),
// or -1 when the level has none within its boundnodes.
int32_t PlayerHullRoot();

// Returns 1 when all 27 points of the lattice at -0.25, 0 and +0.25 units on
// each axis around point lie in solid space of the clip hull: a body there is
// buried. A body resting on a plane is not.
int32_t BodyBuried(int32_t node, Vec3 point);

// Returns 1 when the point lies in a solid leaf of the world's drawing tree
// (leaf 0 or contents solid).
int32_t PointInSolidLeaf(Vec3 point);

// A body placed where it is buried moves to the nearest empty point of the
// clip hull within 32 units (every whole-unit point, nearest first), the eye
// eyeHeight above it. Returns 1 when the body is not buried (now or already),
// 0 when no empty point was near (then the Player stays where it is).
int SettlePlayer(Player& p);

// Settles a body placed at a start. Where the large body has no room there
// and the small one has, the small body is used (collisionHull becomes
// smallHull), with one line that says so and names key C. Returns 1 when the
// body has room, 0 when neither body has (the Player stays put).
int SettleAtStart(Player& p);

// Key C: the other body. In flight it only chooses the body used on leaving
// flight. Walking, the body is settled as at a start; where the other body has
// no room, one line says so and nothing changes. Returns 1 when the body
// changed.
int SwitchBody(Player& p, int inFlight);
