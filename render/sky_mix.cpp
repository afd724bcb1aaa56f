// The one-pass sky of lit drawing: a fragment program that takes the
// background layer from unit 0 and the foreground from unit 1 and mixes them
// as the two-pass sky's alpha test and blend do in an 8-bit colour buffer, so
// that the sky's fragments are made once instead of twice.
//
// The second pass keeps a foreground texel whose alpha, in the buffer's 8
// bits, is above the 0.1 of the alpha test (26 of 255), and its blend rounds
// each of its two products (source x alpha, destination x (1 - alpha)) to 8
// bits before adding them. The program does the same on the texels' 8-bit
// values. How a driver rounds is its own: when the program is made, it draws
// every alpha against a spread of colours both ways into a framebuffer object
// and is kept only where the two pictures are the same to the bit. Elsewhere,
// and in contexts without GLSL or framebuffer objects, the sky keeps its two
// passes. Only the fragments are programmed: the vertices go through the
// fixed pipeline, so the sky lies at the very depths the two passes give it.
//
// A program belongs to the context it was made in; it is made again when
// another context is current (tests open windows one after another).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/render_state.h"

//------------------------------------------------------------------------------
// Defines
//------------------------------------------------------------------------------

namespace {

// Projective lookups, as the fixed pipeline's texturing makes them: a plain
// lookup may pick another texel where a coordinate lies on a texel's edge.
const char* const fragmentSource =
    "#version 110\n"
    "uniform sampler2D background;\n"
    "uniform sampler2D foreground;\n"
    "vec4 Product(vec4 x) {\n"
    "    return floor((x + floor(x / 256.0) + 128.0) / 256.0);\n"
    "}\n"
    "void main() {\n"
    "    vec4 back = texture2DProj(background, gl_TexCoord[0]);\n"
    "    vec4 front = texture2DProj(foreground, gl_TexCoord[1]);\n"
    "    vec4 f = floor(front * 255.0 + 0.5);\n"
    "    if (!(f.a > 26.0)) {\n"
    "        gl_FragColor = back;\n"
    "        return;\n"
    "    }\n"
    "    vec4 b = floor(back * 255.0 + 0.5);\n"
    "    vec4 mixed = min(Product(f * f.a) + Product(b * (255.0 - f.a)), 255.0);\n"
    "    gl_FragColor = mixed / 255.0;\n"
    "}\n";

// The check's pictures: one texel per pixel, every alpha on a row.
constexpr int checkSide = 256;

//------------------------------------------------------------------------------
// Globals
//------------------------------------------------------------------------------

GLXContext programContext = nullptr;
GLuint program = 0;  // 0: the sky keeps its two passes

//------------------------------------------------------------------------------
// Internal functions
//------------------------------------------------------------------------------

// True when the current context runs GLSL programs and has framebuffer
// objects (OpenGL 3.0 or later).
bool HasProgramsAndFramebuffers() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    return version != nullptr && sscanf(version, "%d", &major) == 1 && major >= 3;
}

GLuint MakeFragmentProgram() {
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    if (shader == 0)
        return 0;
    glShaderSource(shader, 1, &fragmentSource, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    GLuint made = compiled == GL_TRUE ? glCreateProgram() : 0;
    if (made != 0) {
        glAttachShader(made, shader);
        glLinkProgram(made);
        GLint linked = GL_FALSE;
        glGetProgramiv(made, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE) {
            glDeleteProgram(made);
            made = 0;
        }
    }
    glDeleteShader(shader);
    if (made != 0) {
        glUseProgram(made);
        glUniform1i(glGetUniformLocation(made, "background"), 0);
        glUniform1i(glGetUniformLocation(made, "foreground"), 1);
        glUseProgram(0);
    }
    return made;
}

// A texture of the check's texels, sampled at their centres.
GLuint MakeCheckTexture(const std::vector<uint8_t>& rgba) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, checkSide, checkSide, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.data());
    return texture;
}

void DrawCheckQuad(bool bothUnits) {
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    glBegin(GL_QUADS);
    for (const auto& c : corners) {
        glMultiTexCoord2fv(GL_TEXTURE0, c);
        if (bothUnits)
            glMultiTexCoord2fv(GL_TEXTURE1, c);
        glVertex2fv(c);
    }
    glEnd();
}

// Draws the check's background and foreground the two-pass way and through
// the program into a framebuffer object; true when the pixels are the same.
// Leaves every state as it found it.
bool MixesAsTheTwoPasses(GLuint candidate) {
    std::vector<uint8_t> back(checkSide * checkSide * 4), front(back.size());
    for (int y = 0; y < checkSide; ++y) {
        for (int x = 0; x < checkSide; ++x) {
            uint8_t* b = &back[(static_cast<size_t>(y) * checkSide + x) * 4];
            uint8_t* f = &front[(static_cast<size_t>(y) * checkSide + x) * 4];
            f[0] = static_cast<uint8_t>(x);
            f[1] = static_cast<uint8_t>(x * 7 + y);
            f[2] = static_cast<uint8_t>(x * 31 + y * 3);
            f[3] = static_cast<uint8_t>(y);
            b[0] = static_cast<uint8_t>(255 - x);
            b[1] = static_cast<uint8_t>(x * 13 + y * 5);
            b[2] = static_cast<uint8_t>(x * 101 + 128);
            b[3] = static_cast<uint8_t>(x + y);
        }
    }
    GLint oldFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFramebuffer);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, 1, 0, 1, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    glActiveTexture(GL_TEXTURE1);
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE2);
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    GLuint backTexture = MakeCheckTexture(back);
    GLuint frontTexture = MakeCheckTexture(front);
    GLuint target = MakeCheckTexture(back);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    bool same = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    std::vector<uint8_t> twoPasses(back.size()), onePass(back.size());
    if (same) {
        glViewport(0, 0, checkSide, checkSide);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_DITHER);
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glColor4f(1, 1, 1, 1);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBindTexture(GL_TEXTURE_2D, backTexture);
        DrawCheckQuad(false);
        glBindTexture(GL_TEXTURE_2D, frontTexture);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_BLEND);
        glAlphaFunc(GL_GREATER, 0.1f);
        glEnable(GL_ALPHA_TEST);
        DrawCheckQuad(false);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_BLEND);
        glReadPixels(0, 0, checkSide, checkSide, GL_RGBA, GL_UNSIGNED_BYTE, twoPasses.data());

        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindTexture(GL_TEXTURE_2D, backTexture);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, frontTexture);
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(candidate);
        DrawCheckQuad(true);
        glUseProgram(0);
        glReadPixels(0, 0, checkSide, checkSide, GL_RGBA, GL_UNSIGNED_BYTE, onePass.data());
        same = glGetError() == GL_NO_ERROR && twoPasses == onePass;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(oldFramebuffer));
    glDeleteFramebuffers(1, &framebuffer);
    GLuint textures[3] = {backTexture, frontTexture, target};
    glDeleteTextures(3, textures);

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
    return same;
}

GLuint MakeProgram() {
    GLint bits[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_RED_BITS, &bits[0]);
    glGetIntegerv(GL_GREEN_BITS, &bits[1]);
    glGetIntegerv(GL_BLUE_BITS, &bits[2]);
    if (!HasProgramsAndFramebuffers() || bits[0] != 8 || bits[1] != 8 || bits[2] != 8)
        return 0;
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint made = MakeFragmentProgram();
    if (made != 0 && !MixesAsTheTwoPasses(made)) {
        glDeleteProgram(made);
        made = 0;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    return made;
}

}  // namespace

//------------------------------------------------------------------------------
// Module functions
//------------------------------------------------------------------------------

bool BeginSkyMix() {
    GLXContext context = glXGetCurrentContext();
    if (context != programContext) {
        programContext = context;
        program = context == nullptr ? 0 : MakeProgram();
    }
    if (program == 0)
        return false;
    glUseProgram(program);
    return true;
}

void EndSkyMix() {
    glUseProgram(0);
}

bool SkyMixInUse() {
    return programContext != nullptr && programContext == glXGetCurrentContext() && program != 0;
}
