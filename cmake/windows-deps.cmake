# What the Windows build links instead of the Linux packages: the system's
# opengl32, and GLEW 2.2 compiled from its source package into a static library
# (Debian ships no MinGW build of it).
set(FX_GLEW_SOURCE_DIR "" CACHE PATH "GLEW 2.2.0 sources, as scripts/windows-glew.sh unpacks them")
if(NOT EXISTS "${FX_GLEW_SOURCE_DIR}/src/glew.c")
  message(FATAL_ERROR "FX_GLEW_SOURCE_DIR='${FX_GLEW_SOURCE_DIR}' holds no src/glew.c; "
                      "scripts/windows-glew.sh fetches the GLEW sources")
endif()

add_library(OpenGL::OpenGL INTERFACE IMPORTED)
set_target_properties(OpenGL::OpenGL PROPERTIES INTERFACE_LINK_LIBRARIES opengl32)

add_library(fxglew STATIC ${FX_GLEW_SOURCE_DIR}/src/glew.c)
target_include_directories(fxglew SYSTEM PUBLIC ${FX_GLEW_SOURCE_DIR}/include)
target_compile_definitions(fxglew PUBLIC GLEW_STATIC)
target_compile_options(fxglew PRIVATE -w)  # generated third-party code
target_link_libraries(fxglew PUBLIC OpenGL::OpenGL)
add_library(GLEW::GLEW ALIAS fxglew)

# stb from Debian's libstb-dev headers. The headers come in through a folder that
# holds only a link to /usr/include/stb, so no Linux system header can reach the
# Windows compiler. STB_LIBRARY is seeded so that find_library(STB_LIBRARY stb)
# takes this target.
set(FX_STB_INCLUDE_DIR ${CMAKE_BINARY_DIR}/stb-include)
file(MAKE_DIRECTORY ${FX_STB_INCLUDE_DIR})
file(CREATE_LINK /usr/include/stb ${FX_STB_INCLUDE_DIR}/stb SYMBOLIC)
add_library(fxstb STATIC ${CMAKE_CURRENT_LIST_DIR}/windows-stb.c)
target_include_directories(fxstb SYSTEM PUBLIC ${FX_STB_INCLUDE_DIR})
target_compile_options(fxstb PRIVATE -w)
set(STB_LIBRARY fxstb CACHE STRING "stb image library (a target in the Windows build)")
