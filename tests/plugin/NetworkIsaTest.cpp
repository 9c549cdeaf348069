// The plugin reads FX_NN_ISA at its own edge, the first time an instance is
// made; the note on a level this CPU cannot run reaches the host's log once,
// through the callback the host set.
#include "nn/Isa.h"
#include "tests/plugin/PluginHost.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class NetworkIsa : public fxtest::PluginHostTest {};

TEST_F(NetworkIsa, ALevelTheCpuCannotRunIsNotedInTheHostsLogOnce) {
    setenv(fx::kIsaVariable, "neon", 1);
    fxhost::Plugin& plugin = fxtest::loadPlugin(PROBE_SUBJECT_PLUGIN);
    ASSERT_EQ(plugin.initialise(), ffgl::kSuccess);
    {
        fxtest::Instance first(plugin, 32, 32);
        ASSERT_TRUE(first);
        fxtest::Instance second(plugin, 32, 32);  // the variable is not read again
        ASSERT_TRUE(second);
        fxhost::HostFramebuffer output;
        fxhost::InputTexture input;
        ASSERT_TRUE(output.create(32, 32));
        ASSERT_TRUE(input.create(32, 32, 32, 32, std::vector<uint8_t>(32 * 32 * 4, 128).data()));
        fxhost::Frame frame(input, output);
        ASSERT_EQ(plugin.process(first.get(), &frame.record), ffgl::kSuccess);  // delivers what is queued
        input.release();
        output.release();
    }
    unsetenv(fx::kIsaVariable);
    const std::string note =
        std::string("nn: unknown instruction set 'neon', using '") + fx::isaName(fx::cpuIsa()) + "'";
    EXPECT_EQ(std::count(fxtest::logLines().begin(), fxtest::logLines().end(), note), 1)
        << "log: " << ::testing::PrintToString(fxtest::logLines());
}

}  // namespace
