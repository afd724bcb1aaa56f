// The light suites' Episode: surfaces given by their corners and texture
// axes, and a lighting lump of chosen bytes in a file image.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "level/level.h"
#include "tests/support/episode_fixture.h"

struct LightFixture : FixtureEpisode {
    std::vector<uint8_t> image;

    // Edge 0 cannot be walked backwards, so the loops start at edge 1.
    LightFixture() { edges.push_back(Edge{{0, 0}}); }

    // Adds a surface whose loop visits `corners` in order; every other side
    // is stored as a reversed edge walked backwards.
    int32_t AddSurface(const std::vector<Vec3>& corners, std::array<float, 4> s,
                       std::array<float, 4> t, std::array<uint8_t, 4> styles, int32_t lightOffset) {
        Surface surface{};
        surface.firstEdge = static_cast<int32_t>(lstEdges.size());
        surface.numEdges = static_cast<uint16_t>(corners.size());
        const uint16_t first = static_cast<uint16_t>(vertices.size());
        vertices.insert(vertices.end(), corners.begin(), corners.end());
        for (size_t k = 0; k < corners.size(); k++) {
            uint16_t a = static_cast<uint16_t>(first + k);
            uint16_t b = static_cast<uint16_t>(first + (k + 1) % corners.size());
            int32_t index = static_cast<int32_t>(edges.size());
            if (k % 2 == 0) {
                edges.push_back(Edge{{a, b}});
                lstEdges.push_back(index);
            } else {
                edges.push_back(Edge{{b, a}});
                lstEdges.push_back(-index);
            }
        }
        Texgen texgen{};
        for (int k = 0; k < 4; k++) {
            texgen.vecs[0][k] = s[k];
            texgen.vecs[1][k] = t[k];
        }
        texgens.push_back(texgen);
        surface.texgen = static_cast<uint16_t>(texgens.size() - 1);
        for (int k = 0; k < 4; k++)
            surface.styles[k] = styles[k];
        surface.lightOffset = lightOffset;
        surfaces.push_back(surface);
        return static_cast<int32_t>(surfaces.size()) - 1;
    }

    // An axis-aligned square in the z = 0 plane, textured along x and y with
    // the given texel offsets.
    int32_t AddSquare(float x0, float y0, float side, float sOffset, float tOffset,
                      std::array<uint8_t, 4> styles = {0, 255, 255, 255}, int32_t lightOffset = 0) {
        return AddSurface(
            {{x0, y0, 0}, {x0 + side, y0, 0}, {x0 + side, y0 + side, 0}, {x0, y0 + side, 0}},
            {1, 0, 0, sOffset}, {0, 1, 0, tOffset}, styles, lightOffset);
    }

    // Records a surface's outline as one triangle fan of its corners, as
    // tessellation would, so the light coordinates have vertex slots.
    void AddFan(int32_t surface) {
        while (surfacePrims.size() <= static_cast<size_t>(surface))
            surfacePrims.push_back({0, 0});
        const Surface& record = surfaces[surface];
        surfacePrims[surface] = {static_cast<uint32_t>(prims.size()), 1};
        PrimitiveSlot header{};
        header.mode = 6;  // GL_TRIANGLE_FAN
        header.vertexCount = record.numEdges;
        prims.push_back(header);
        for (int32_t k = 0; k < record.numEdges; k++) {
            int32_t ref = lstEdges[record.firstEdge + k];
            PrimitiveSlot vertex{};
            vertex.pos = vertices[ref >= 0 ? edges[ref].v[0] : edges[-ref].v[1]];
            prims.push_back(vertex);
        }
    }

    // The lighting lump: `lighting` placed after a header-sized gap.
    void SetLighting(const std::vector<uint8_t>& lighting) {
        image.assign(headerSize, 0);
        image.insert(image.end(), lighting.begin(), lighting.end());
    }

    // The Episode over the tables, with the image holding the lighting lump.
    Episode* Attach() {
        FixtureEpisode::Attach();
        if (image.empty())
            SetLighting({});
        episode.fileImage = image.data();
        episode.fileSize = static_cast<int32_t>(image.size());
        episode.lumps[LUMP_LIGHTING][0] = headerSize;
        episode.lumps[LUMP_LIGHTING][1] = static_cast<int32_t>(image.size()) - headerSize;
        return &episode;
    }
};
