# The package: what `cmake --install` puts under its prefix. The build tree has
# the same layout under the build folder, so that the tools find the plugins and
# the sample picture beside themselves in both (host/common/PackageFiles.h):
#   bin/                     fxrender, fxlive, fxmodel, fxhost
#   lib/<package>/           the effect plugin and the analysis-view plugin
#   share/<package>/         the sample picture
#   share/doc/<package>/     the licences and the models' notice
set(package_tools fxrender fxmodel fxhost)
if(FX_BUILD_LIVE)
  list(APPEND package_tools fxlive)
endif()
set(package_plugins qov-fx-tesselune qov-fx-analysis-view)

set_target_properties(${package_tools} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set_target_properties(${package_plugins} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/${FX_EFFECT_SLUG})
configure_file(${PROJECT_SOURCE_DIR}/testdata/${FX_SAMPLE_PICTURE}
               ${PROJECT_BINARY_DIR}/share/${FX_EFFECT_SLUG}/${FX_SAMPLE_PICTURE} COPYONLY)

install(TARGETS ${package_tools} RUNTIME DESTINATION bin)
install(TARGETS ${package_plugins} LIBRARY DESTINATION lib/${FX_EFFECT_SLUG})
install(FILES ${PROJECT_SOURCE_DIR}/testdata/${FX_SAMPLE_PICTURE} DESTINATION share/${FX_EFFECT_SLUG})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/models/NOTICE.md
              ${PROJECT_SOURCE_DIR}/models/LICENSE-Apache-2.0.txt
        DESTINATION share/doc/${FX_EFFECT_SLUG})
