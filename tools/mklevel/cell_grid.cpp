// The cell grid: a plan's box faces compressed into lines per axis, cells
// marked empty or solid, and the prefix sums that let the tree builder count
// empty cells and same-kind faces of any block in constant time.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "tools/mklevel/mklevel_internal.h"

namespace mklevel {

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// Index into emptySum of the prefix corner (i, j, k).
static size_t SumIndex(const CellGrid& grid, int i, int j, int k) {
    return (static_cast<size_t>(k) * (grid.dims[1] + 1) + j) * (grid.dims[0] + 1) + i;
}

// Index into sameSum[axis] of plane p and prefix corner (s, t) of its two axes.
static size_t PlaneSumIndex(const CellGrid& grid, int axis, int p, int s, int t) {
    int du = grid.dims[(axis + 1) % 3], dv = grid.dims[(axis + 2) % 3];
    return (static_cast<size_t>(p) * (du + 1) + s) * (dv + 1) + t;
}

// Index of the cell whose span holds value (clamped to the grid).
static int CellHolding(const std::vector<double>& lines, double value) {
    int cell =
        static_cast<int>(std::upper_bound(lines.begin(), lines.end(), value) - lines.begin()) - 1;
    return std::max(0, std::min(cell, static_cast<int>(lines.size()) - 2));
}

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

int64_t CellGrid::EmptyIn(const int lo[3], const int hi[3]) const {
    auto at = [this](int i, int j, int k) -> int64_t { return emptySum[SumIndex(*this, i, j, k)]; };
    return at(hi[0], hi[1], hi[2]) - at(lo[0], hi[1], hi[2]) - at(hi[0], lo[1], hi[2]) -
           at(hi[0], hi[1], lo[2]) + at(lo[0], lo[1], hi[2]) + at(lo[0], hi[1], lo[2]) +
           at(hi[0], lo[1], lo[2]) - at(lo[0], lo[1], lo[2]);
}

int64_t CellGrid::SameOn(int axis, int plane, const int lo[3], const int hi[3]) const {
    int u = (axis + 1) % 3, v = (axis + 2) % 3;
    const std::vector<int32_t>& sums = sameSum[axis];
    auto at = [&](int s, int t) -> int64_t {
        return sums[PlaneSumIndex(*this, axis, plane, s, t)];
    };
    return at(hi[u], hi[v]) - at(lo[u], hi[v]) - at(hi[u], lo[v]) + at(lo[u], lo[v]);
}

bool InitCellGrid(CellGrid* grid, std::vector<double> lines[3], const char* what,
                  std::string* error) {
    int64_t cells = 1;
    for (int a = 0; a < 3; a++) {
        grid->lines[a] = std::move(lines[a]);
        grid->dims[a] = static_cast<int>(grid->lines[a].size()) - 1;
        cells *= grid->dims[a];
    }
    if (cells > maxGridCells) {
        char reason[200];
        snprintf(reason, sizeof reason,
                 "plan is too detailed: its %s grid of %d x %d x %d would have %" PRId64
                 " cells, more than %" PRId64,
                 what, grid->dims[0], grid->dims[1], grid->dims[2], cells, maxGridCells);
        *error = reason;
        return false;
    }
    grid->empty.assign(static_cast<size_t>(cells), 0);
    return true;
}

void FinishCellGrid(CellGrid* grid, bool withPlaneSums) {
    const int nx = grid->dims[0], ny = grid->dims[1], nz = grid->dims[2];
    grid->emptySum.assign(static_cast<size_t>(nx + 1) * (ny + 1) * (nz + 1), 0);
    std::vector<int32_t>& s = grid->emptySum;
    for (int k = 0; k < nz; k++) {
        for (int j = 0; j < ny; j++) {
            for (int i = 0; i < nx; i++) {
                s[SumIndex(*grid, i + 1, j + 1, k + 1)] =
                    grid->empty[grid->Cell(i, j, k)] + s[SumIndex(*grid, i, j + 1, k + 1)] +
                    s[SumIndex(*grid, i + 1, j, k + 1)] + s[SumIndex(*grid, i + 1, j + 1, k)] -
                    s[SumIndex(*grid, i, j, k + 1)] - s[SumIndex(*grid, i, j + 1, k)] -
                    s[SumIndex(*grid, i + 1, j, k)] + s[SumIndex(*grid, i, j, k)];
            }
        }
    }
    for (int a = 0; a < 3; a++)
        grid->sameSum[a].clear();
    if (!withPlaneSums)
        return;
    for (int a = 0; a < 3; a++) {
        const int u = (a + 1) % 3, v = (a + 2) % 3;
        const int du = grid->dims[u], dv = grid->dims[v];
        std::vector<int32_t>& sums = grid->sameSum[a];
        sums.assign(static_cast<size_t>(grid->dims[a] + 1) * (du + 1) * (dv + 1), 0);
        // Planes 0 and dims[a] are the grid's outer bounds: no faces to count.
        for (int p = 1; p < grid->dims[a]; p++) {
            for (int sIndex = 0; sIndex < du; sIndex++) {
                for (int tIndex = 0; tIndex < dv; tIndex++) {
                    int low[3], high[3];
                    low[a] = p - 1;
                    high[a] = p;
                    low[u] = high[u] = sIndex;
                    low[v] = high[v] = tIndex;
                    int same = grid->empty[grid->Cell(low[0], low[1], low[2])] ==
                               grid->empty[grid->Cell(high[0], high[1], high[2])];
                    sums[PlaneSumIndex(*grid, a, p, sIndex + 1, tIndex + 1)] =
                        same + sums[PlaneSumIndex(*grid, a, p, sIndex, tIndex + 1)] +
                        sums[PlaneSumIndex(*grid, a, p, sIndex + 1, tIndex)] -
                        sums[PlaneSumIndex(*grid, a, p, sIndex, tIndex)];
                }
            }
        }
    }
}

int LineIndex(const std::vector<double>& lines, double value) {
    return static_cast<int>(std::lower_bound(lines.begin(), lines.end(), value) - lines.begin());
}

bool ErodeCellGrid(const CellGrid& space, const double bodyMins[3], const double bodyMaxs[3],
                   const char* what, CellGrid* out, std::string* error) {
    // A face of the eroded space lies where the body's face touches a face of
    // `space`: at a line minus bodyMins or minus bodyMaxs.
    std::vector<double> lines[3];
    std::vector<int> firstCell[3], lastCell[3];
    for (int a = 0; a < 3; a++) {
        const std::vector<double>& source = space.lines[a];
        double outerLo = source.front(), outerHi = source.back();
        lines[a] = {outerLo, outerHi};
        for (double line : source) {
            for (double shifted : {line - bodyMins[a], line - bodyMaxs[a]}) {
                if (shifted > outerLo && shifted < outerHi)
                    lines[a].push_back(shifted);
            }
        }
        std::sort(lines[a].begin(), lines[a].end());
        lines[a].erase(std::unique(lines[a].begin(), lines[a].end()), lines[a].end());
        // No source line falls strictly inside the body's span around the centre
        // of a new cell, so the source cells it overlaps are one index range.
        for (size_t c = 0; c + 1 < lines[a].size(); c++) {
            double centre = 0.5 * (lines[a][c] + lines[a][c + 1]);
            firstCell[a].push_back(CellHolding(source, centre + bodyMins[a]));
            lastCell[a].push_back(CellHolding(source, centre + bodyMaxs[a]));
        }
    }
    if (!InitCellGrid(out, lines, what, error))
        return false;
    for (int k = 0; k < out->dims[2]; k++) {
        for (int j = 0; j < out->dims[1]; j++) {
            for (int i = 0; i < out->dims[0]; i++) {
                int lo[3] = {firstCell[0][i], firstCell[1][j], firstCell[2][k]};
                int hi[3] = {lastCell[0][i] + 1, lastCell[1][j] + 1, lastCell[2][k] + 1};
                int64_t volume = int64_t{hi[0] - lo[0]} * (hi[1] - lo[1]) * (hi[2] - lo[2]);
                out->empty[out->Cell(i, j, k)] = space.EmptyIn(lo, hi) == volume;
            }
        }
    }
    FinishCellGrid(out, true);
    return true;
}

}  // namespace mklevel
