// Windows form of the headless context: WGL on a hidden window that is never
// shown. A legacy context is needed first to reach wglCreateContextAttribsARB,
// which then makes the OpenGL 4.1 core context. As with EGL, hosts render into
// framebuffers of their own.
#include "host/GlContext.h"

#include <GL/glew.h>
#include <GL/wglew.h>
#include <windows.h>

namespace fxhost {
namespace {

constexpr wchar_t kWindowClass[] = L"fxhost-gl";

struct Context {
    HWND window = nullptr;
    HDC deviceContext = nullptr;
    HGLRC context = nullptr;
    const char* error = nullptr;
};

bool openHiddenWindow(Context& ctx) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.style = CS_OWNDC;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    if (!RegisterClassW(&windowClass)) {
        ctx.error = "cannot register the window class of the GL window";
        return false;
    }
    ctx.window = CreateWindowExW(0, kWindowClass, L"fxhost", WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0,
                                 0, 64, 64, nullptr, nullptr, instance, nullptr);
    ctx.deviceContext = ctx.window ? GetDC(ctx.window) : nullptr;
    if (!ctx.deviceContext) {
        ctx.error = "cannot create the hidden GL window";
        return false;
    }
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof format;
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cAlphaBits = 8;
    format.cDepthBits = 24;
    format.cStencilBits = 8;
    format.iLayerType = PFD_MAIN_PLANE;
    int formatIndex = ChoosePixelFormat(ctx.deviceContext, &format);
    if (!formatIndex || !SetPixelFormat(ctx.deviceContext, formatIndex, &format)) {
        ctx.error = "no OpenGL pixel format for the hidden window";
        return false;
    }
    return true;
}

Context makeContext() {
    Context ctx;
    if (!openHiddenWindow(ctx)) return ctx;
    HGLRC legacy = wglCreateContext(ctx.deviceContext);
    if (!legacy || !wglMakeCurrent(ctx.deviceContext, legacy)) {
        if (legacy) wglDeleteContext(legacy);
        ctx.error = "cannot create a legacy WGL context";
        return ctx;
    }
    auto createContextAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    const int attribs[] = {
        WGL_CONTEXT_MAJOR_VERSION_ARB,    4, WGL_CONTEXT_MINOR_VERSION_ARB, 1, WGL_CONTEXT_PROFILE_MASK_ARB,
        WGL_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
    if (createContextAttribs) ctx.context = createContextAttribs(ctx.deviceContext, nullptr, attribs);
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    if (!createContextAttribs)
        ctx.error = "WGL has no wglCreateContextAttribsARB";
    else if (!ctx.context)
        ctx.error = "cannot create an OpenGL 4.1 core context";
    return ctx;
}

Context& processContext() {
    static Context ctx = makeContext();
    return ctx;
}

}  // namespace

bool ensureGlContext(const char** error) {
    Context& ctx = processContext();
    if (!ctx.error && !wglMakeCurrent(ctx.deviceContext, ctx.context))
        ctx.error = "cannot make the OpenGL context current";
    if (error) *error = ctx.error;
    return ctx.error == nullptr;
}

bool ensureGlew() {
    // A WGL build of GLEW has to initialise outright.
    static bool ok = [] {
        glewExperimental = GL_TRUE;
        bool loaded = glewInit() == GLEW_OK;
        while (glGetError() != GL_NO_ERROR) {}
        return loaded && GLEW_VERSION_4_1;
    }();
    return ok;
}

}  // namespace fxhost
