# The compiled-in registry: every byte of these files enters the registry
# digest, so they are embedded as they are, in this order (byte order of
# their paths), by a generated C++ table rather than hand-copied literals.
set(TAVROLIN_REGISTRY_SOURCE_PATHS
  constructs.toml
  methods/acquisition.toml
  methods/agreement-reliability.toml
  methods/asymmetry.toml
  methods/baseline.toml
  methods/force-rfd-impulse.toml
  methods/integration.toml
  methods/jump-height.toml
  methods/loaded-lift-fv.toml
  methods/multivariate.toml
  methods/normalisation.toml
  methods/onset.toml
  methods/phase.toml
  methods/power-work.toml
  methods/reactive-strength.toml
  methods/sprint-start.toml
  methods/takeoff.toml
  methods/trial-validity.toml
  methods/waveform.toml
  presets/torvik.toml
  presets/travesk2014.toml
  protocols/acquisition.toml
  protocols/execution.toml
  protocols/familiarisation.toml
  protocols/instruction.toml)

set(_root ${CMAKE_CURRENT_SOURCE_DIR}/src/registry/sources)
# Re-run the configure step when a source file appears or goes away.
file(GLOB_RECURSE _present CONFIGURE_DEPENDS ${_root}/*.toml)

# A missing source would change the registry every caller gets, so the build
# stops and names it rather than embedding the rest.
set(_files "")
foreach(_p IN LISTS TAVROLIN_REGISTRY_SOURCE_PATHS)
  if(NOT EXISTS ${_root}/${_p})
    message(FATAL_ERROR "the compiled-in registry source src/registry/sources/${_p} is missing")
  endif()
  list(APPEND _files ${_root}/${_p})
endforeach()

set(_out ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_sources.cpp)
add_custom_command(
  OUTPUT ${_out}
  COMMAND ${CMAKE_COMMAND} -DROOT=${_root} "-DPATHS=${TAVROLIN_REGISTRY_SOURCE_PATHS}" -DOUT=${_out}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_run.cmake
  DEPENDS ${_files} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_run.cmake
  COMMENT "Embedding the compiled-in registry sources"
  VERBATIM)
set(TAVROLIN_EMBEDDED_SOURCES ${_out})
