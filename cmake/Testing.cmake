# Registers a test that runs inside the private mount namespace of
# tests/support/sandbox-run, where /Library and /run are fresh and the system
# tools are recording fakes. Usage:
#   add_sandboxed_test(NAME name COMMAND program [args...])
function(add_sandboxed_test)
  cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
  add_test(NAME ${ARG_NAME} COMMAND ${PROJECT_SOURCE_DIR}/tests/support/sandbox-run ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS sandbox)
endfunction()
