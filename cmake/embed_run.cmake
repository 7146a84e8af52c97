# Writes the table of compiled-in registry sources as byte arrays.
set(_body "")
set(_table "")
set(_i 0)
foreach(_p IN LISTS PATHS)
  if(NOT EXISTS ${ROOT}/${_p})
    message(FATAL_ERROR "the compiled-in registry source ${_p} is missing from ${ROOT}")
  endif()
  file(READ ${ROOT}/${_p} _hex HEX)
  string(LENGTH "${_hex}" _n)
  math(EXPR _len "${_n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  string(APPEND _body "static const char source_${_i}[] = {${_bytes}'\\0'};\n")
  string(APPEND _table "    {\"${_p}\", std::string_view(source_${_i}, ${_len})},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
if(_i EQUAL 0)
  set(_table "    {\"\", std::string_view()},\n")
endif()
file(WRITE ${OUT}.tmp
"// Generated from src/registry/sources by cmake/embed_run.cmake; do not edit.
#include \"registry/compiled_in.hpp\"

namespace tavrolin::registry {
namespace {
${_body}
const SourceText table[] = {
${_table}};
}  // namespace

std::span<const SourceText> compiled_in_sources() {
    return std::span<const SourceText>(table, ${_i});
}

}  // namespace tavrolin::registry
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
