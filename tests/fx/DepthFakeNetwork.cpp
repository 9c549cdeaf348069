#include "tests/fx/DepthFakeNetwork.h"

#include <stdexcept>

namespace fxtest {

class FakeDepthNetwork::Estimator final : public fx::DepthEstimator {
public:
    explicit Estimator(FakeDepthNetwork& owner) : fake(owner) {
        std::lock_guard<std::mutex> lock(fake.mutex);
        ++fake.live;
        fake.changed.notify_all();
    }
    ~Estimator() override {
        std::lock_guard<std::mutex> lock(fake.mutex);
        --fake.live;
        fake.changed.notify_all();
    }

    void load() override {
        fake.enter(nullptr);
        std::lock_guard<std::mutex> lock(fake.mutex);
        if (fake.loadFails) throw std::runtime_error("fake network refused to load");
    }
    float* input() override { return in.data(); }
    const float* run(const std::atomic<bool>& stop) override {
        // Held here, it gives up once asked to stop, as the network does between layers.
        if (!fake.enter(&stop)) return nullptr;
        std::lock_guard<std::mutex> lock(fake.mutex);
        ++fake.runCount;
        fake.input = in;
        if (fake.runThrows) throw std::runtime_error("fake network failure");
        out = fake.output;
        return out.data();
    }

private:
    FakeDepthNetwork& fake;
    std::vector<float> in = std::vector<float>(size_t(fx::kDepthPixels) * 3);
    std::vector<float> out;
};

fx::DepthEstimatorFactory FakeDepthNetwork::factory() {
    return [this] { return std::make_unique<Estimator>(*this); };
}

void FakeDepthNetwork::setOutput(const std::vector<float>& values) {
    std::lock_guard<std::mutex> lock(mutex);
    output = values;
}

void FakeDepthNetwork::setLoadFails(bool fails) {
    std::lock_guard<std::mutex> lock(mutex);
    loadFails = fails;
}

void FakeDepthNetwork::setRunThrows(bool throws) {
    std::lock_guard<std::mutex> lock(mutex);
    runThrows = throws;
}

void FakeDepthNetwork::holdWorker() {
    std::lock_guard<std::mutex> lock(mutex);
    holding = true;
    permits = 0;
}

void FakeDepthNetwork::allow(int count) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        permits += count;
    }
    changed.notify_all();
}

void FakeDepthNetwork::releaseWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
    }
    changed.notify_all();
}

bool FakeDepthNetwork::waitEntered(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return entered >= count; });
}

bool FakeDepthNetwork::waitLiveEstimators(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return live == count; });
}

int FakeDepthNetwork::enteredCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return entered;
}

int FakeDepthNetwork::runs() {
    std::lock_guard<std::mutex> lock(mutex);
    return runCount;
}

int FakeDepthNetwork::liveEstimators() {
    std::lock_guard<std::mutex> lock(mutex);
    return live;
}

std::vector<float> FakeDepthNetwork::lastInput() {
    std::lock_guard<std::mutex> lock(mutex);
    return input;
}

bool FakeDepthNetwork::enter(const std::atomic<bool>* stop) {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered;
    changed.notify_all();
    const auto passes = [&] { return !holding || permits > 0; };
    // The stop flag is set without this mutex, so it is polled.
    while (!changed.wait_for(lock, std::chrono::milliseconds(1), passes)) {
        if (stop && *stop) return false;
    }
    if (holding) --permits;
    return true;
}

}  // namespace fxtest
