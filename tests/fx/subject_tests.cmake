# The person analyser: post-processing and smoothing (pure), the worker with real
# threads, and the GL side in the headless context. Included from CMakeLists.txt.
add_library(fxsubjecttest STATIC subject_fake_networks.cpp subject_photo.cpp)
target_link_libraries(fxsubjecttest PUBLIC fxgl stb)
target_include_directories(fxsubjecttest PRIVATE /usr/include/stb)
target_compile_definitions(fxsubjecttest PRIVATE FX_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")

add_executable(fx_subject_tests subject_post_test.cpp subject_face_test.cpp subject_smooth_test.cpp
               subject_worker_test.cpp)
target_link_libraries(fx_subject_tests PRIVATE fxsubjecttest GTest::gtest_main)
gtest_discover_tests(fx_subject_tests DISCOVERY_MODE PRE_TEST)

add_executable(fx_subject_gl_tests subject_gl_test.cpp subject_astronaut_test.cpp)
target_link_libraries(fx_subject_gl_tests PRIVATE fxsubjecttest fxgltest GTest::gtest_main)
gtest_discover_tests(fx_subject_gl_tests DISCOVERY_MODE PRE_TEST)

add_executable(fx_subject_alloc_tests subject_alloc_test.cpp)
target_link_libraries(fx_subject_alloc_tests PRIVATE fxsubjecttest fxgltest GTest::gtest_main)
gtest_discover_tests(fx_subject_alloc_tests DISCOVERY_MODE PRE_TEST)
