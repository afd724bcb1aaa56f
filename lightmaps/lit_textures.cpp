// Lit textures: what lit drawing adds to the level's textures, the fullbright
// layer of each paletted miptex that has self-lit colours and the animated
// sequences of the '+' names.
//
// Fullbright: palette indices 224 to 255 are the palette's self-lit colours
// (lamps, screens, lava highlights). A miptex with any such texel gets a
// second texture: its own colours, alpha 255 on those texels and 0 elsewhere,
// mipmapped as the miptex itself is, so each mipmap level's colour is the
// miptex's own and its alpha the share of self-lit texels. Lit drawing mixes
// it over the lit colour by that alpha on a third texture unit, only for the
// miptex that have one.
//
// Sequences: '+' and a digit ('+0name' .. '+9name') is frame `digit` of the
// sequence `name`; '+a' .. '+j' (either case) is the alternate set, drawn
// still as its '+a' frame. Candidates are sorted by name, set and frame, so
// grouping costs n log n whatever the directory holds; the first entry of a
// frame number wins. A sequence whose frames do not run 0, 1, ... without a
// gap is drawn still, each frame as itself, and the level gets one line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lightmaps/lightmaps.h"
#include "textures/textures.h"

namespace {

//------------------------------------------------------------------------------
// Types
//------------------------------------------------------------------------------

// A '+' miptex: the name after its two characters, its set (0 primary, 1
// alternate) and its frame number in the set.
struct SequenceMember {
    const char* name;  // into the miptex record, at most 14 characters
    int32_t set;
    int32_t frame;
    int32_t miptex;
};

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// The member a miptex name makes, or false for any other name.
bool ReadSequenceMember(const MiptexInfo& info, int32_t m, SequenceMember* member) {
    if (info.name[0] != '+')
        return false;
    const char c = info.name[1];
    if (c >= '0' && c <= '9')
        *member = {info.name + 2, 0, c - '0', m};
    else if (c >= 'a' && c <= 'j')
        *member = {info.name + 2, 1, c - 'a', m};
    else if (c >= 'A' && c <= 'J')
        *member = {info.name + 2, 1, c - 'A', m};
    else
        return false;
    return true;
}

int CompareNames(const SequenceMember& a, const SequenceMember& b) {
    return strncmp(a.name, b.name, sizeof(MiptexInfo::name) - 2);
}

// Order of grouping: name, set, frame, then directory order.
bool MemberBefore(const SequenceMember& a, const SequenceMember& b) {
    const int names = CompareNames(a, b);
    if (names != 0)
        return names < 0;
    if (a.set != b.set)
        return a.set < b.set;
    if (a.frame != b.frame)
        return a.frame < b.frame;
    return a.miptex < b.miptex;
}

// True when the miptex holds palette indices of the self-lit colours.
bool HasFullbrightTexels(const uint8_t* src, size_t count) {
    for (size_t k = 0; k < count; k++) {
        if (src[k] >= firstFullbrightIndex)
            return true;
    }
    return false;
}

// Whether miptex m is a paletted texture with texels to draw.
bool IsPalettedImage(const Episode* episode, int32_t m) {
    const MiptexInfo& info = episode->miptexInfo[m];
    return episode->miptexDir[1 + m] != -1 && ClassifyMiptex(info) == MIPTEX_PALETTED &&
           episode->miptexPixels != nullptr && episode->miptexPixels[m] != nullptr &&
           info.width > 0 && info.height > 0;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

void ConvertFullbrightTexture(const uint8_t* src, size_t count, uint32_t* out) {
    ConvertPalettedTexture(src, count, out);
    for (size_t k = 0; k < count; k++) {
        const uint32_t alpha = src[k] >= firstFullbrightIndex ? 0xFF000000u : 0u;
        out[k] = (out[k] & 0x00FFFFFFu) | alpha;
    }
}

int32_t FindTextureSequences(const MiptexInfo* infos, int32_t count, LitMiptex* lit,
                             int32_t* frames, SequenceSummary* summary) {
    *summary = {0, 0, -1, -1};
    std::vector<SequenceMember> members;
    for (int32_t m = 0; m < count; m++) {
        lit[m].first = 0;
        lit[m].length = 0;
        SequenceMember member;
        if (ReadSequenceMember(infos[m], m, &member))
            members.push_back(member);
    }
    std::sort(members.begin(), members.end(), MemberBefore);

    int32_t used = 0;
    for (size_t start = 0; start < members.size();) {
        size_t end = start + 1;
        while (end < members.size() && CompareNames(members[end], members[start]) == 0 &&
               members[end].set == members[start].set)
            end++;
        // The distinct frame numbers, each with its first entry.
        std::vector<int32_t> group;
        int32_t expected = 0, gapAt = -1;
        for (size_t k = start; k < end; k++) {
            if (k > start && members[k].frame == members[k - 1].frame)
                continue;
            if (members[k].frame != expected && gapAt < 0)
                gapAt = expected;
            expected = members[k].frame + 1;
            group.push_back(members[k].miptex);
        }
        if (members[start].set == 1) {
            // The alternate set shows its '+a' frame, when it has one.
            if (members[start].frame == 0) {
                frames[used] = members[start].miptex;
                for (size_t k = start; k < end; k++) {
                    lit[members[k].miptex].first = used;
                    lit[members[k].miptex].length = 1;
                }
                used++;
            }
        } else if (gapAt >= 0) {
            if (summary->stillSequences++ == 0) {
                summary->firstStill = members[start].miptex;
                summary->missingFrame = gapAt;
            }
        } else {
            for (size_t k = start; k < end; k++) {
                lit[members[k].miptex].first = used;
                lit[members[k].miptex].length = static_cast<int32_t>(group.size());
            }
            std::copy(group.begin(), group.end(), frames + used);
            used += static_cast<int32_t>(group.size());
            if (group.size() > 1)
                summary->animatedSequences++;
        }
        start = end;
    }
    return used;
}

int32_t SequenceFrameMiptex(const LightMaps* maps, int32_t m, uint32_t steps) {
    if (maps == nullptr || m < 0 || m >= maps->numMiptex)
        return m;
    const LitMiptex& lit = maps->miptex[m];
    if (lit.length <= 0)
        return m;
    const uint64_t frame = uint64_t{steps} * sequenceStepMs / sequenceFrameMs;
    return maps->sequenceFrames[lit.first + static_cast<int32_t>(frame % lit.length)];
}

uint32_t FullbrightTexture(const LightMaps* maps, int32_t m) {
    if (maps == nullptr || m < 0 || m >= maps->numMiptex)
        return 0;
    return maps->miptex[m].fullbright;
}

int BuildLitTextures(const Episode* episode, LightMaps* maps, const int32_t* firstEntry) {
    const int32_t count = maps->numMiptex;
    SequenceSummary summary;
    FindTextureSequences(episode->miptexInfo, count, maps->miptex, maps->sequenceFrames, &summary);
    maps->animatedSequences = summary.animatedSequences;
    maps->stillSequences = summary.stillSequences;
    if (summary.stillSequences > 0) {
        const MiptexInfo& info = episode->miptexInfo[summary.firstStill];
        PrintMessage("Texture sequence %s has no frame %d; %d sequence(s) drawn still\n",
                     PrintableMiptexName(info).c_str(), summary.missingFrame,
                     summary.stillSequences);
        fflush(stdout);
    }

    // Every fullbright texture is named in one call, so they are counted in
    // one place; a record shared by several entries is built once.
    std::vector<int32_t> built;
    for (int32_t m = 0; m < count; m++) {
        if (firstEntry[m] == m && IsPalettedImage(episode, m)) {
            const MiptexInfo& info = episode->miptexInfo[m];
            if (HasFullbrightTexels(episode->miptexPixels[m], size_t{info.width} * info.height))
                built.push_back(m);
        }
    }
    if (built.empty())
        return 1;
    CreateTextureObjects(static_cast<int32_t>(built.size()), maps->fullbrightNames);
    maps->fullbrightMiptex = static_cast<int32_t>(built.size());
    for (size_t k = 0; k < built.size(); k++)
        maps->miptex[built[k]].fullbright = maps->fullbrightNames[k];
    uint32_t* raster = nullptr;
    uint32_t rasterSize = 0;
    for (int32_t m : built) {
        const MiptexInfo& info = episode->miptexInfo[m];
        if (!GrowRaster(&raster, &rasterSize, info.width, info.height))
            return 0;  // the names are kept, so FreeLightMaps deletes them
        ConvertFullbrightTexture(episode->miptexPixels[m], size_t{info.width} * info.height,
                                 raster);
        UploadTextureImage(maps->miptex[m].fullbright, info.width, info.height, raster);
    }
    free(raster);
    for (int32_t m = 0; m < count; m++)
        maps->miptex[m].fullbright = maps->miptex[firstEntry[m]].fullbright;
    return 1;
}
