# The person analyser: post-processing and smoothing (pure), the worker with real
# threads, and the GL side in the headless context. Included from CMakeLists.txt.
add_library(fxsubjecttest STATIC SubjectFakeNetworks.cpp SubjectPhoto.cpp)
target_link_libraries(fxsubjecttest PUBLIC fxsubject fxgl fxtoolcommon)
target_compile_definitions(fxsubjecttest PRIVATE FX_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")

add_executable(fx_subject_tests SubjectPostTest.cpp SubjectFaceTest.cpp SubjectMotionTest.cpp SubjectSmoothTest.cpp StageTest.cpp
               SubjectWorkerTest.cpp)
target_link_libraries(fx_subject_tests PRIVATE fxsubjecttest GTest::gtest_main)
fx_discover_tests(fx_subject_tests fx DISCOVERY_MODE PRE_TEST)

add_executable(fx_subject_gl_tests SubjectGlTest.cpp SubjectAstronautTest.cpp)
target_link_libraries(fx_subject_gl_tests PRIVATE fxsubjecttest fxgltest GTest::gtest_main)
fx_discover_tests(fx_subject_gl_tests fx DISCOVERY_MODE PRE_TEST)

add_executable(fx_subject_alloc_tests SubjectAllocTest.cpp ${PROJECT_SOURCE_DIR}/tests/nn/AllocationCounter.cpp)
target_link_libraries(fx_subject_alloc_tests PRIVATE fxsubjecttest fxgltest GTest::gtest_main)
fx_discover_tests(fx_subject_alloc_tests fx DISCOVERY_MODE PRE_TEST)

# End to end through plugMain, with the plugin tests' host support (tests/plugin,
# added before this folder). The plugin tests' probe effect, asking for faces too.
fx_add_plugin(probe_face probe-face ${PROJECT_SOURCE_DIR}/tests/plugin/probe-exports.map
              ${PROJECT_SOURCE_DIR}/tests/plugin/ProbeEffect.cpp)
target_compile_definitions(probe_face PRIVATE "PROBE_FLAGS=fx::kUsesSubject|fx::kUsesFace")

add_executable(fx_subject_plugin_tests SubjectPluginTest.cpp)
target_link_libraries(fx_subject_plugin_tests PRIVATE fxsubjecttest fxplugintest GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(fx_subject_plugin_tests PRIVATE PROBE_FACE_PLUGIN="$<TARGET_FILE:probe_face>")
add_dependencies(fx_subject_plugin_tests probe_face)
fx_discover_tests(fx_subject_plugin_tests fx DISCOVERY_TIMEOUT 60)
