// The View records: the main view over the whole window and the rear-view
// mirror in its upper left corner, both following the one Player.
#include <cstdio>
#include <cstdlib>

#include "render/render.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// The mirror: a 128-pixel square 10 pixels in from the left and top edges.
constexpr int32_t mirrorSize = 128;
constexpr int32_t mirrorMargin = 10;
constexpr float mirrorYawOffset = 180.0f;

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Allocates one View following the Player, or returns null.
View* NewView(int32_t left, int32_t bottom, int32_t width, int32_t height, float yawOffset) {
    View* view = static_cast<View*>(calloc(1, sizeof(View)));
    if (view == nullptr)
        return nullptr;
    view->left = left;
    view->bottom = bottom;
    view->width = width;
    view->height = height;
    view->player = &player;
    view->yawOffset = yawOffset;
    return view;
}

// The mirror's lowest row: 10 pixels below the window's top edge, 128 high.
int32_t MirrorBottom(int32_t height) {
    return height - mirrorMargin - mirrorSize;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

// Fills currentEpisode->views with the main view, the mirror view and two
// nulls. Returns 1, or 0 after "Out of memory!" (or at once without an Episode).
int CreateViews() {
    Episode* episode = currentEpisode;
    if (episode == nullptr)
        return 0;
    FreeViews(episode);
    View* mainView = NewView(0, 0, windowWidth, windowHeight, 0.0f);
    View* mirrorView =
        NewView(mirrorMargin, MirrorBottom(windowHeight), mirrorSize, mirrorSize, mirrorYawOffset);
    if (mainView == nullptr || mirrorView == nullptr) {
        free(mainView);
        free(mirrorView);
        printf("Out of memory!");
        return 0;
    }
    episode->views[0] = mainView;
    episode->views[1] = mirrorView;
    episode->views[2] = nullptr;
    episode->views[3] = nullptr;
    return 1;
}

// The main view is views[0] and the mirror views[1], as CreateViews made them.
void ResizeViews(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0)
        return;
    windowWidth = width;
    windowHeight = height;
    Episode* episode = currentEpisode;
    if (episode == nullptr || episode->views[0] == nullptr)
        return;
    episode->views[0]->width = width;
    episode->views[0]->height = height;
    if (episode->views[1] != nullptr)
        episode->views[1]->bottom = MirrorBottom(height);
}

void FreeViews(Episode* episode) {
    if (episode == nullptr)
        return;
    for (View*& view : episode->views) {
        free(view);
        view = nullptr;
    }
}
