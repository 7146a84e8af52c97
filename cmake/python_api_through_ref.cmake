# The interpreter's API is included in one place, src/python/ref.hpp, whose
# last lines poison the raw reference counts; a source that included it
# another way could count by hand where no build sees it (and the engine
# includes it nowhere). Run with -DROOT=<src>; fails naming each such include.
file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/*.cpp" "${ROOT}/*.hpp" "${ROOT}/*.h")
set(found "")
foreach(source IN LISTS sources)
  if(source STREQUAL "python/ref.hpp")
    continue()
  endif()
  file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Python|py[a-z]*|cpython/[^>\"]*)\\.h[>\"]")
  foreach(line IN LISTS lines)
    string(APPEND found "\nsrc/${source}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the interpreter's API included other than through src/python/ref.hpp:${found}")
endif()
