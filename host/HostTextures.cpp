#include "host/HostTextures.h"

namespace fxhost {
namespace {

void setTextureParameters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

}  // namespace

bool HostFramebuffer::create(int w, int h, ChannelBits bits) {
    release();
    if (w <= 0 || h <= 0) return false;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (bits == ChannelBits::Sixteen)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, w, h, 0, GL_RGBA, GL_UNSIGNED_SHORT, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    setTextureParameters();
    glBindTexture(GL_TEXTURE_2D, 0);

    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    width = w;
    height = h;
    if (!complete) release();
    return complete;
}

void HostFramebuffer::release() {
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (texture) glDeleteTextures(1, &texture);
    fbo = texture = 0;
    width = height = 0;
}

void HostFramebuffer::clear(float r, float g, float b, float a) const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

namespace {

template <typename Channel>
std::vector<Channel> readFramebuffer(GLuint fbo, int width, int height, GLenum type) {
    std::vector<Channel> pixels(static_cast<size_t>(width) * height * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, type, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
}

}  // namespace

std::vector<uint8_t> HostFramebuffer::readPixels() const {
    return readFramebuffer<uint8_t>(fbo, width, height, GL_UNSIGNED_BYTE);
}

std::vector<uint16_t> HostFramebuffer::readPixels16() const {
    return readFramebuffer<uint16_t>(fbo, width, height, GL_UNSIGNED_SHORT);
}

bool InputTexture::create(int w, int h, int hardwareWidth, int hardwareHeight, const uint8_t* pixels) {
    return make(w, h, hardwareWidth, hardwareHeight, GL_RGBA8, GL_UNSIGNED_BYTE, pixels);
}

// Half floats keep 11 significant bits: every step of a 10-bit source, and of a
// 12-bit one below half brightness. GL converts the normalised shorts.
bool InputTexture::createHalfFloat(int w, int h, int hardwareWidth, int hardwareHeight, const uint16_t* pixels) {
    return make(w, h, hardwareWidth, hardwareHeight, GL_RGBA16F, GL_UNSIGNED_SHORT, pixels);
}

bool InputTexture::make(int w, int h, int hardwareWidth, int hardwareHeight, GLint format, GLenum type,
                        const void* pixels) {
    release();
    if (w <= 0 || h <= 0 || hardwareWidth < w || hardwareHeight < h) return false;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexImage2D(GL_TEXTURE_2D, 0, format, hardwareWidth, hardwareHeight, 0, GL_RGBA, type, nullptr);
    setTextureParameters();
    glBindTexture(GL_TEXTURE_2D, 0);
    record = ffgl::TextureRecord{static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                 static_cast<uint32_t>(hardwareWidth), static_cast<uint32_t>(hardwareHeight), id};
    if (pixels) return store(type, pixels);
    return glGetError() == GL_NO_ERROR;
}

bool InputTexture::upload(const uint8_t* pixels) { return store(GL_UNSIGNED_BYTE, pixels); }

bool InputTexture::upload(const uint16_t* pixels) { return store(GL_UNSIGNED_SHORT, pixels); }

bool InputTexture::store(GLenum type, const void* pixels) {
    if (!record.handle) return false;
    glBindTexture(GL_TEXTURE_2D, record.handle);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(record.width), GLsizei(record.height), GL_RGBA, type, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return glGetError() == GL_NO_ERROR;
}

void InputTexture::release() {
    if (record.handle) glDeleteTextures(1, &record.handle);
    record = ffgl::TextureRecord{0, 0, 0, 0, 0};
}

Frame::Frame(InputTexture& input, const HostFramebuffer& output) {
    inputs[0] = &input.record;
    record = ffgl::ProcessRecord{1, inputs, output.fbo};
}

}  // namespace fxhost
