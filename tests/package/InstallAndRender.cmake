# Installs the build into a fresh prefix, moves the installed tree elsewhere, and
# renders the sample picture with the installed fxrender and its default plugin:
# the installed tools must need nothing from the build tree or the old prefix.
#   cmake -DBUILD_DIR=<build folder> -DWORK_DIR=<scratch folder> -DPACKAGE=<name> -P InstallAndRender.cmake
foreach(var BUILD_DIR WORK_DIR PACKAGE)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: exit status ${status}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
file(RENAME ${WORK_DIR}/prefix ${WORK_DIR}/moved)
set(root ${WORK_DIR}/moved)

foreach(file bin/fxrender bin/fxlive bin/fxmodel bin/fxhost lib/${PACKAGE}/${PACKAGE}.so
             lib/${PACKAGE}/qov-fx-analysis-view.so share/${PACKAGE}/astronaut.png
             share/doc/${PACKAGE}/LICENSE share/doc/${PACKAGE}/NOTICE.md)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The default plugins are the installed ones, where the tree now lies.
run(${root}/bin/fxrender --help)
foreach(plugin ${PACKAGE} qov-fx-analysis-view)
  string(FIND "${output}" "${root}/lib/${PACKAGE}/${plugin}.so" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "fxrender --help does not name the installed ${plugin}:\n${output}")
  endif()
endforeach()
run(${root}/bin/fxlive --help)
string(FIND "${output}" "default plugin: ${root}/lib/${PACKAGE}/${PACKAGE}.so" at)
if(at EQUAL -1)
  message(FATAL_ERROR "fxlive --help does not name the installed plugin:\n${output}")
endif()

run(${root}/bin/fxrender --warmup 0.5s ${root}/share/${PACKAGE}/astronaut.png ${WORK_DIR}/rendered.png)
run(${root}/bin/fxrender --analysis ${WORK_DIR}/analysis ${root}/share/${PACKAGE}/astronaut.png)
foreach(file rendered.png analysis-depth.png analysis-blur.png)
  if(NOT EXISTS ${WORK_DIR}/${file})
    message(FATAL_ERROR "the installed fxrender wrote no ${file}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
