# The low-resolution blur and the depth analyser, with the test effect that uses both.
add_executable(fx_depth_tests LowBlurTest.cpp DepthMapTest.cpp DepthTest.cpp DepthNetworkTest.cpp
  DepthFakeNetwork.cpp DepthFogEffect.cpp DepthFogEffectTest.cpp
  ${PROJECT_SOURCE_DIR}/tests/nn/AllocationCounter.cpp)
target_link_libraries(fx_depth_tests PRIVATE fxdepth fxlowblur fxgltest fxsubjecttest GTest::gtest_main)
fx_discover_tests(fx_depth_tests fx DISCOVERY_MODE PRE_TEST)
