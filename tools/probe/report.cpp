// The probe's report: one JSON object with the fields and nesting of the
// design notes, and the summary of the frame times it carries.
#include <algorithm>
#include <cmath>
#include <cstdarg>

#include "tools/probe/probe.h"

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

namespace {

// Formats one short piece and adds it to the end of out. vsnprintf cuts off whatever does not fit
// in text, so a piece can be 255 characters at most and a longer one would leave broken JSON. Text
// of unknown length therefore goes through AppendString. The arguments must match the format in
// number and type.
void Append(std::string* out, const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    *out += text;
}

// JSON has no literal for infinity or NaN; a Player field that lost its way
// shows as null.
void AppendFloat(std::string* out, float value) {
    if (std::isfinite(value))
        Append(out, "%.9g", static_cast<double>(value));  // 9 digits give the float back
    else
        *out += "null";
}

// Three decimals keep microseconds: 16.66666 becomes 16.667. A value that is not finite becomes
// null, as in AppendFloat.
void AppendMs(std::string* out, double ms) {
    if (std::isfinite(ms))
        Append(out, "%.3f", ms);
    else
        *out += "null";
}

// Adds the quotes around what JsonText returns. The text bypasses Append, so its length is not
// limited by that buffer and a percent sign in it is not read as a format.
void AppendString(std::string* out, const std::string& text) {
    *out += '"';
    *out += JsonText(text.data(), text.size());
    *out += '"';
}

// A component that is not finite becomes null in its place, so the array keeps three elements.
void AppendVec3(std::string* out, const Vec3& v) {
    *out += '[';
    AppendFloat(out, v.x);
    *out += ", ";
    AppendFloat(out, v.y);
    *out += ", ";
    AppendFloat(out, v.z);
    *out += ']';
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

FrameTimeSummary SummarizeFrameTimes(const double* frameMs, size_t count) {
    // An empty vector has no front or back, and count / 2 - 1 would wrap around, so zero samples
    // end here.
    if (count == 0)
        return {0, 0, 0};
    // Sorts a copy, which leaves the caller's samples in the order they were taken. The samples
    // must not hold NaN, which std::sort cannot order.
    std::vector<double> sorted(frameMs, frameMs + count);
    std::sort(sorted.begin(), sorted.end());
    // An odd count has one middle element, an even count the mean of two: 10, 12, 20, 30 takes
    // indices 1 and 2 and gives 16.
    double median =
        count % 2 == 1 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
    return {sorted.front(), median, sorted.back()};
}

// Builds the text strictly from front to back, with braces and commas written by hand. Each
// section up to the views ends with its own comma, so a new one placed among them must do the
// same.
std::string FormatReport(const ProbeReport& r) {
    std::string out;
    out += "{\"level\": ";
    AppendString(&out, r.level);
    Append(&out, ", \"version\": %d, \"format\": ", r.version);
    // A std::string cannot be built from a null pointer, so a null format is replaced before the
    // call.
    AppendString(&out, r.format != nullptr ? r.format : "29");
    out += ",\n";
    Append(&out,
           " \"counts\": {\"vertices\": %d, \"edges\": %d, \"lstedges\": %d, \"planes\": %d, "
           "\"texgens\": %d,\n",
           r.vertices, r.edges, r.lstedges, r.planes, r.texgens);
    Append(&out,
           "            \"surfaces\": %d, \"lstsurf\": %d, \"vis_bytes\": %d, \"hulls\": %d,\n",
           r.surfaces, r.lstsurf, r.visBytes, r.hulls);
    Append(&out,
           "            \"boundnodes\": %d, \"nodes\": %d, \"leaves\": %d, \"miptex\": %d},\n",
           r.boundnodes, r.nodes, r.leaves, r.miptex);
    Append(&out,
           " \"textures\": {\"texobj\": %d, \"animated\": %d, \"sky\": %d, \"sequences\": %d, "
           "\"fullbright\": %d},\n",
           r.texobj, r.animated, r.sky, r.sequences, r.fullbright);
    Append(&out, " \"prims\": {\"capacity\": %u, \"used\": %u},\n", r.primCapacity, r.primCount);

    out += " \"startup_ms\": {\"load\": ";
    AppendMs(&out, r.startup.load);
    out += ", \"textures\": ";
    AppendMs(&out, r.startup.textures);
    out += ", \"tessellate\": ";
    AppendMs(&out, r.startup.tessellate);
    out += ", \"texcoords\": ";
    AppendMs(&out, r.startup.texcoords);
    out += ", \"lightmaps\": ";
    AppendMs(&out, r.startup.lightmaps);
    out += ", \"total\": ";
    AppendMs(&out, r.startup.total);
    out += "},\n";

    Append(&out, " \"frames\": %d, \"frame_ms\": {\"min\": ", r.frames);
    AppendMs(&out, r.frameMs.min);
    out += ", \"median\": ";
    AppendMs(&out, r.frameMs.median);
    out += ", \"max\": ";
    AppendMs(&out, r.frameMs.max);
    out += "},\n";

    const Player& p = r.player;
    out += " \"player\": {\"eye\": ";
    AppendVec3(&out, p.eyePos);
    out += ", \"body\": ";
    AppendVec3(&out, p.bodyPos);
    out += ", \"yaw\": ";
    AppendFloat(&out, p.yaw);
    out += ", \"pitch\": ";
    AppendFloat(&out, p.pitch);
    out += ",\n";
    Append(&out, "            \"onGround\": %d, \"forwardSpeed\": ", p.onGround);
    AppendFloat(&out, p.forwardSpeed);
    out += ", \"verticalSpeed\": ";
    AppendFloat(&out, p.verticalSpeed);
    Append(&out, ", \"hull\": %d},\n", r.hull);

    out += " \"views\": [";
    // Stops at four entries even if numViews is larger; zero or less gives an empty array.
    for (int32_t k = 0; k < r.numViews && k < 4; k++) {
        // The separator goes before each entry but the first, so no comma trails the last one.
        Append(&out, "%s{\"leaf\": %d, \"contents\": ", k > 0 ? ", " : "", r.views[k].leaf);
        AppendString(&out, r.viewContents[k] != nullptr ? r.viewContents[k] : "none");
        Append(&out, ", \"gathered\": %d, \"drawn\": %d}", r.views[k].gathered, r.views[k].drawn);
    }
    out += "],\n";
    Append(&out, " \"toggles\": {\"texturesOn\": %d, \"drawSubModels\": %d, \"lightmaps\": %d",
           r.texturesOn, r.drawSubModels, r.lightMaps);
    out += ", \"brightness\": ";
    AppendFloat(&out, r.brightness);
    // No comma here, because pick may not follow; the pick section brings its own.
    out += "}";
    // Without a pick the key is left out altogether, while a pick that hit nothing has the same
    // five keys as a hit, all null.
    if (r.hasPick) {
        const PickResult& pick = r.pick;
        out += ",\n \"pick\": {";
        if (!pick.hit) {
            out +=
                "\"surface\": null, \"miptex\": null, \"entity\": null, \"point\": null, "
                "\"distance\": null}";
        } else {
            Append(&out, "\"surface\": %d, \"miptex\": ", pick.surface);
            AppendString(&out, r.pickMiptex);
            out += ", \"entity\": ";
            // Entity 0 is a valid index; only a negative one is written as null.
            if (pick.entity >= 0) {
                Append(&out, "{\"index\": %d, \"classname\": ", pick.entity);
                AppendString(&out, r.pickClassname);
                Append(&out, ", \"model\": %d}", pick.hull);
            } else {
                out += "null";
            }
            out += ", \"point\": ";
            AppendVec3(&out, pick.point);
            out += ", \"distance\": ";
            AppendFloat(&out, pick.distance);
            // Closes the pick object only; the outermost brace is closed below on both paths.
            out += "}";
        }
    }
    out += "}\n";
    return out;
}
