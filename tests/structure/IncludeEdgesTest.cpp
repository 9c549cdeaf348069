// The folder dependencies of the source tree, checked on the tree itself.
#include "tests/structure/IncludeEdges.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using structure::areaOf;
using structure::edgeAllowed;
using structure::projectTable;

TEST(IncludeEdges, PathsBelongToTheirMostSpecificArea) {
    const struct {
        const char* path;
        const char* area;
    } cases[] = {
        {"contracts/Log.h", "contracts"},
        {"contracts/Log.cpp", "contracts"},
        {"contracts/FrameContext.h", "contracts"},
        {"plugin/FxPlugin.h", "plugin"},
        {"plugin/ActiveEffect.h", "plugin"},
        {"plugin/ffgl/Abi.h", "ffgl-abi"},
        {"plugin/ffgl/Plugin.h", "ffgl"},
        {"fx/PassEffect.h", "fx-effect-base"},
        {"fx/gl/Program.h", "fx-gl"},
        {"fx/subject/Subject.h", "fx-subject"},
        {"nn/kernels/ConvAvx2.cpp", "nn"},
        {"host/Plugin.cpp", "host"},
        {"host/common/ImageFile.cpp", "host"},
        {"host/live/LiveMain.cpp", "host-live"},
        {"host/render/RenderSession.cpp", "host-render"},
        {"host/media/deep/Decoder.cpp", "host-media"},
        {"tests/fuzz/ModelFuzz.cpp", "tests"},
        {"docs/example.png", ""},
        {"pluginx/Thing.h", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(areaOf(projectTable(), c.path), c.area) << c.path;
}

TEST(IncludeEdges, OnlyTheTablesEdgesAreAllowed) {
    const struct {
        const char* from;
        const char* included;
        bool allowed;
    } cases[] = {
        // The framework sees the plugin shell through the contracts alone.
        {"fx/gl/Program.cpp", "contracts/Log.h", true},
        {"fx/PassEffect.h", "contracts/EffectInfo.h", true},
        {"fx/PassEffect.cpp", "plugin/ActiveEffect.h", false},
        {"fx/subject/Subject.h", "plugin/FxPlugin.h", false},
        {"fx/depth/Depth.cpp", "plugin/ffgl/Plugin.h", false},
        {"effects/Tesselune.cpp", "plugin/FxPlugin.h", false},
        {"effects/Tesselune.cpp", "fx/PassEffect.h", true},
        // The contracts include nothing of the framework.
        {"contracts/FrameContext.h", "fx/gl/Texture.h", false},
        {"contracts/Log.cpp", "contracts/Log.h", true},
        {"contracts/Effect.h", "plugin/FxPlugin.h", false},
        // Inside fx/: programs and targets know no analyser or effect base.
        {"fx/gl/Texture.cpp", "fx/subject/Subject.h", false},
        {"fx/gl/Texture.cpp", "fx/PassEffect.h", false},
        {"fx/subject/Subject.cpp", "fx/analysis/Platform.h", true},
        {"fx/subject/SubjectNetworks.cpp", "nn/Net.h", true},
        {"fx/lowblur/LowBlur.cpp", "nn/Net.h", false},
        // The engine knows nothing above it; tools know only the engine.
        {"nn/Net.cpp", "fx/gl/Program.h", false},
        {"nn/kernels/Conv2D.cpp", "contracts/Log.h", false},
        {"tools/ModelGenMain.cpp", "nn/Model.h", true},
        {"tools/ModelGenMain.cpp", "fx/depth/DepthMap.h", false},
        // Hosts reach the plugin through the ABI header only.
        {"host/Plugin.cpp", "plugin/ffgl/Abi.h", true},
        {"host/live/Session.cpp", "plugin/ffgl/Abi.h", true},
        // Each tool sees the shared host code and the media layer, never the other tool.
        {"host/live/LiveSession.cpp", "host/common/ParameterByName.h", true},
        {"host/live/VideoFrameSource.cpp", "host/media/VideoSource.h", true},
        {"host/render/ClipRender.cpp", "host/media/VideoSource.h", true},
        {"host/live/LiveOptions.cpp", "host/render/RenderOptions.h", false},
        {"host/render/RenderSession.cpp", "host/live/LiveSession.h", false},
        {"host/common/ImageFile.cpp", "host/render/ImageScale.h", false},
        {"host/media/VideoSource.cpp", "host/common/ImageFile.h", false},
        {"host/Plugin.cpp", "plugin/ffgl/Plugin.h", false},
        {"host/render/RenderSession.cpp", "contracts/FrameContext.h", false},
        // Tests and benchmarks may include anything; nothing includes them.
        {"tests/fuzz/ModelFuzz.cpp", "nn/Net.h", true},
        {"bench/fx/DepthBench.cpp", "plugin/FxPlugin.h", true},
        {"fx/gl/Program.cpp", "tests/fx/GlTest.h", false},
        // A file no area owns has no rule, so it may include nothing.
        {"docs/snippet.cpp", "nn/Net.h", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edgeAllowed(projectTable(), c.from, c.included), c.allowed) << c.from << " -> " << c.included;
}

TEST(IncludeEdges, EngineToolsAndContractsUseNoGlHeaders) {
    const struct {
        const char* from;
        const char* header;
        bool allowed;
    } cases[] = {
        {"nn/kernels/Simd.h", "emmintrin.h", true},
        {"nn/Net.cpp", "GL/glew.h", false},
        {"tools/run/Picture.cpp", "stb/stb_image.h", true},
        {"tools/run/Picture.cpp", "EGL/egl.h", false},
        {"contracts/Log.cpp", "mutex", true},
        {"contracts/FrameContext.h", "GL/glew.h", false},
        {"fx/gl/Program.h", "GL/glew.h", true},
        {"host/GlContext.cpp", "EGL/egl.h", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(structure::systemHeaderAllowed(projectTable(), c.from, c.header), c.allowed)
            << c.from << " <" << c.header << ">";
}

TEST(IncludeEdges, FoldersThatIncludeEachOtherAreFound) {
    // Contracts kept in plugin/ beside the shell that links the framework: each
    // area keeps to its rule, yet the two folders lean on each other.
    const structure::IncludeTable table{
        {{"contracts", {"plugin/Log.h"}}, {"plugin", {"plugin/"}}, {"fx-gl", {"fx/gl/"}}},
        {{"contracts", {"contracts"}, {}},
         {"plugin", {"plugin", "contracts", "fx-gl"}, {}},
         {"fx-gl", {"fx-gl", "contracts"}, {}}},
    };
    const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "two-way-tree";
    std::filesystem::remove_all(root);
    const auto write = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    };
    write("plugin/Log.h", "#pragma once\n");
    write("plugin/FxPlugin.cpp", "#include \"fx/gl/Program.h\"\n#include \"plugin/Log.h\"\n");
    write("fx/gl/Program.h", "#include \"plugin/Log.h\"\n");
    const structure::Scan scan = structure::scanTree(table, root, {"plugin", "fx"});
    EXPECT_TRUE(scan.violations.empty());
    EXPECT_EQ(structure::foldersDependingBothWays(scan), std::vector<std::string>{"fx/gl/ <-> plugin/"});
    std::filesystem::remove_all(root);
}

TEST(IncludeEdges, TheSourceTreeKeepsToTheTable) {
    const structure::Scan scan =
        structure::scanTree(projectTable(), FX_SOURCE_DIR,
                            {"contracts", "plugin", "fx", "effects", "nn", "tools", "host", "tests", "bench"});
    std::string report;
    for (const std::string& violation : scan.violations) report += violation + "\n";
    EXPECT_TRUE(scan.violations.empty()) << report;
    // Every folder's layer shows in the tree: no two folders lean on each other.
    std::string twoWay;
    for (const std::string& pair : structure::foldersDependingBothWays(scan)) twoWay += pair + "\n";
    EXPECT_EQ(twoWay, "");
    // Not a figure to keep: only a guard against scanning an empty or wrong folder.
    EXPECT_GT(scan.filesChecked, 100);
}

}  // namespace
