// The OpenGL entry points the renderer uses, loaded at run time from the context's loader
// (eglGetProcAddress or SDL_GL_GetProcAddress). Private to the render backend.
//
// Only functions that exist in both OpenGL 3.3 core and OpenGL ES 3.0 are listed, so one table
// serves both kinds of context.
#pragma once

#include <GL/glcorearb.h>

#include <string>

namespace platform::render::gl {

// The single list behind both the table's members and the loading code. An entry holds the
// function name without its gl prefix and the same name in capitals, since the preprocessor cannot
// change case and the pointer types are spelled in capitals. X(BindBuffer, BINDBUFFER) becomes a
// member BindBuffer of type PFNGLBINDBUFFERPROC here and a lookup of "glBindBuffer" in loadGlApi.
// One new line therefore declares and loads a function. Misspelt capitals fail to compile, but a
// misspelt first name shows up only at run time, as a missing function. Every line except the last
// needs its trailing backslash.
#define QIRO_GL_FUNCTIONS(X)                                  \
  X(ActiveTexture, ACTIVETEXTURE)                             \
  X(AttachShader, ATTACHSHADER)                               \
  X(BindBuffer, BINDBUFFER)                                   \
  X(BindFramebuffer, BINDFRAMEBUFFER)                         \
  X(BindRenderbuffer, BINDRENDERBUFFER)                       \
  X(BindTexture, BINDTEXTURE)                                 \
  X(BindVertexArray, BINDVERTEXARRAY)                         \
  X(BlendFuncSeparate, BLENDFUNCSEPARATE)                     \
  X(BufferData, BUFFERDATA)                                   \
  X(CheckFramebufferStatus, CHECKFRAMEBUFFERSTATUS)           \
  X(Clear, CLEAR)                                             \
  X(ClearColor, CLEARCOLOR)                                   \
  X(ColorMask, COLORMASK)                                     \
  X(CompileShader, COMPILESHADER)                             \
  X(CreateProgram, CREATEPROGRAM)                             \
  X(CreateShader, CREATESHADER)                               \
  X(CullFace, CULLFACE)                                       \
  X(DeleteBuffers, DELETEBUFFERS)                             \
  X(DeleteFramebuffers, DELETEFRAMEBUFFERS)                   \
  X(DeleteProgram, DELETEPROGRAM)                             \
  X(DeleteRenderbuffers, DELETERENDERBUFFERS)                 \
  X(DeleteShader, DELETESHADER)                               \
  X(DeleteTextures, DELETETEXTURES)                           \
  X(DeleteVertexArrays, DELETEVERTEXARRAYS)                   \
  X(DepthFunc, DEPTHFUNC)                                     \
  X(DepthMask, DEPTHMASK)                                     \
  X(Disable, DISABLE)                                         \
  X(DisableVertexAttribArray, DISABLEVERTEXATTRIBARRAY)       \
  X(DrawArrays, DRAWARRAYS)                                   \
  X(DrawElements, DRAWELEMENTS)                               \
  X(Enable, ENABLE)                                           \
  X(EnableVertexAttribArray, ENABLEVERTEXATTRIBARRAY)         \
  X(Finish, FINISH)                                           \
  X(FramebufferRenderbuffer, FRAMEBUFFERRENDERBUFFER)         \
  X(FramebufferTexture2D, FRAMEBUFFERTEXTURE2D)               \
  X(FrontFace, FRONTFACE)                                     \
  X(GenBuffers, GENBUFFERS)                                   \
  X(GenFramebuffers, GENFRAMEBUFFERS)                         \
  X(GenRenderbuffers, GENRENDERBUFFERS)                       \
  X(GenTextures, GENTEXTURES)                                 \
  X(GenVertexArrays, GENVERTEXARRAYS)                         \
  X(GetActiveUniform, GETACTIVEUNIFORM)                       \
  X(GetError, GETERROR)                                       \
  X(GetIntegerv, GETINTEGERV)                                 \
  X(GetProgramInfoLog, GETPROGRAMINFOLOG)                     \
  X(GetProgramiv, GETPROGRAMIV)                               \
  X(GetShaderInfoLog, GETSHADERINFOLOG)                       \
  X(GetShaderiv, GETSHADERIV)                                 \
  X(GetString, GETSTRING)                                     \
  X(GetUniformLocation, GETUNIFORMLOCATION)                   \
  X(LinkProgram, LINKPROGRAM)                                 \
  X(PixelStorei, PIXELSTOREI)                                 \
  X(ReadPixels, READPIXELS)                                   \
  X(RenderbufferStorage, RENDERBUFFERSTORAGE)                 \
  X(Scissor, SCISSOR)                                         \
  X(ShaderSource, SHADERSOURCE)                               \
  X(TexImage2D, TEXIMAGE2D)                                   \
  X(TexParameteri, TEXPARAMETERI)                             \
  X(TexSubImage2D, TEXSUBIMAGE2D)                             \
  X(Uniform1f, UNIFORM1F)                                     \
  X(Uniform1i, UNIFORM1I)                                     \
  X(Uniform3f, UNIFORM3F)                                     \
  X(Uniform4f, UNIFORM4F)                                     \
  X(UniformMatrix3fv, UNIFORMMATRIX3FV)                       \
  X(UniformMatrix4fv, UNIFORMMATRIX4FV)                       \
  X(UseProgram, USEPROGRAM)                                   \
  X(VertexAttrib4f, VERTEXATTRIB4F)                           \
  X(VertexAttribPointer, VERTEXATTRIBPOINTER)                 \
  X(Viewport, VIEWPORT)

// One function pointer per list entry, so callers write api.Clear(...) where plain GL has
// glClear(...). The pointers are null until loadGlApi fills them, and after a failed load some
// still are; calling a null one is undefined behaviour, so a table should be used only after a
// load that returned true. Each Context has its own table, which means the functions should be
// taken from the context that is current.
struct GlApi {
// The pointer types come from glcorearb.h and carry the full signature, so wrong arguments are
// caught at compile time although the address is found at run time.
#define QIRO_GL_MEMBER(name, upper) PFNGL##upper##PROC name = nullptr;
  // No separators are needed between entries, because the macro ends each member with its own
  // semicolon.
  QIRO_GL_FUNCTIONS(QIRO_GL_MEMBER)
#undef QIRO_GL_MEMBER
};

using ProcLoader = void* (*)(const char* name);

// Fills `api`; false with the names of missing functions in `missing`.
bool loadGlApi(GlApi& api, ProcLoader loader, std::string* missing);

}  // namespace platform::render::gl
