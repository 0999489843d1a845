# cmake -DVUKO_BUILD_DIR=... -DVUKO_SOURCE_DIR=... -P CheckEngineWithoutQt.cmake
# Fails when an engine file includes a Qt header, when the engine's flags let
# <QWidget> or <QImage> be found, or when the probe over the engine's own
# headers does not build (so that the failures are about Qt and nothing else).
file(GLOB_RECURSE aEngineFiles ${VUKO_SOURCE_DIR}/engine/*)
set(aOffenders "")
foreach(f ${aEngineFiles})
  file(STRINGS ${f} aLines REGEX "include.*Q[A-Z]")
  if(aLines)
    list(APPEND aOffenders ${f})
  endif()
endforeach()
if(aOffenders)
  message(FATAL_ERROR "engine files that include Qt: ${aOffenders}")
endif()

function(build_probe name result output)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${VUKO_BUILD_DIR} --target vuko_probe_${name}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

build_probe(EngineAlone rc out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the engine probe without Qt does not build:\n${out}")
endif()
foreach(header QWidget QImage)
  build_probe(Engine${header} rc out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "an engine file including <${header}> compiles")
  endif()
  if(NOT out MATCHES "${header}: No such file or directory|'${header}' file not found")
    message(FATAL_ERROR "the <${header}> probe failed for another reason:\n${out}")
  endif()
endforeach()
message(STATUS "engine/ includes no Qt; <QWidget> and <QImage> are out of its reach")
