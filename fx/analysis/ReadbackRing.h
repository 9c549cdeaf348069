#pragma once
// Asynchronous read-back: a ring of pixel-pack buffers, each behind a fence that
// is polled with a zero timeout, never waited on. A slot is free while its fence
// is null. `Meta` is what the capture knew about the slot's bytes. Buffers and
// fences are shared objects of the share group the ring was created in. GL
// thread only.
#include "fx/gl/Program.h"
#include "fx/gl/ShareGroup.h"

#include <algorithm>
#include <cstddef>

namespace fx {

// True once the GPU has passed the fence; never waits.
bool fenceSignalled(GLsync fence);

template <int Slots, class Meta>
class ReadbackRing {
public:
    // Creates the buffers, each `bytes` long; any fences are dropped.
    void create(GLsizeiptr bytes) {
        dropInFlight();
        if (packBuffers[0] == 0) {
            group = currentShareGroup();
            glGenBuffers(Slots, packBuffers);
        }
        for (GLuint buffer : packBuffers) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
            glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    // Deletes fences and buffers, or forgets them outside their share group;
    // safe when nothing was created.
    void release() {
        if (inShareGroup(group)) {
            dropInFlight();
            if (packBuffers[0] != 0) glDeleteBuffers(Slots, packBuffers);
        }
        std::fill(fences, fences + Slots, nullptr);
        std::fill(packBuffers, packBuffers + Slots, 0u);
        group.reset();
    }

    // A free slot, or -1 when every slot has a read-back in flight.
    int freeSlot() const {
        const int slot = static_cast<int>(std::find(fences, fences + Slots, nullptr) - fences);
        return slot == Slots ? -1 : slot;
    }
    // Binds the slot's buffer as GL_PIXEL_PACK_BUFFER for the caller's reads.
    void bindForPack(int slot) const { glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers[slot]); }
    // After the reads into the slot: fences it and keeps what it holds.
    void fence(int slot, const Meta& held) {
        fences[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        meta[slot] = held;
        order[slot] = ++fenced;
        glFlush();  // so that the fence can signal before the host's next flush
    }

    // Frees every slot whose read-back has finished. The newest of them, when
    // `wanted()` says yes, has its first `size(meta)` bytes mapped and handed to
    // `use(bytes, size, meta)`; older ones, and one not wanted, are dropped, so
    // that a frame never analyses an older capture when a newer one is there.
    template <class Wanted, class Size, class Use>
    void collect(Wanted&& wanted, Size&& size, Use&& use) {
        int newest = -1;
        for (int slot = 0; slot < Slots; ++slot) {
            if (!fences[slot] || !fenceSignalled(fences[slot])) continue;
            glDeleteSync(fences[slot]);
            fences[slot] = nullptr;
            if (newest < 0 || order[slot] > order[newest]) newest = slot;
        }
        if (newest < 0 || !wanted()) return;
        const std::size_t bytes = size(meta[newest]);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffers[newest]);
        if (const void* mapped =
                glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT)) {
            use(static_cast<const uint8_t*>(mapped), bytes, meta[newest]);
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }

    // Waits until every read-back in flight has finished. Only for owners asked
    // to analyse each frame before drawing it.
    void waitForAll() {
        for (GLsync fence : fences) {
            if (!fence) continue;
            while (glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kWaitStepNanoseconds) == GL_TIMEOUT_EXPIRED) {
            }
        }
    }

    // Frees every slot; what the read-backs in flight bring is never read.
    void dropInFlight() {
        for (GLsync& fence : fences) {
            if (fence) glDeleteSync(fence);
            fence = nullptr;
        }
    }

    // Read-backs fenced and not yet collected or dropped.
    int inFlight() const {
        return static_cast<int>(std::count_if(fences, fences + Slots, [](GLsync fence) { return fence != nullptr; }));
    }

private:
    ShareGroupRef group;  // where the buffers and fences were made
    GLuint packBuffers[Slots] = {};
    GLsync fences[Slots] = {};
    Meta meta[Slots] = {};
    static constexpr GLuint64 kWaitStepNanoseconds = 100000000;
    unsigned long long order[Slots] = {};  // when each slot was fenced
    unsigned long long fenced = 0;
};

}  // namespace fx
