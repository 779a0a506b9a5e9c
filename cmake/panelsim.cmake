# panelsim_test(NAME <name> [OPTIONS <panelsim options>...] COMMAND <cmd> [args...])
# Registers a test that runs <cmd> inside a fresh simulated panel. Each run
# starts from an empty state directory in the build tree.
function(panelsim_test)
  cmake_parse_arguments(PT "" "NAME" "OPTIONS;COMMAND" ${ARGN})
  set(state ${CMAKE_CURRENT_BINARY_DIR}/${PT_NAME}.state)
  add_test(NAME ${PT_NAME}
    COMMAND sh -c "rm -rf \"$0\" && exec \"$@\""
            ${state} ${CMAKE_BINARY_DIR}/panelsim --state ${state} ${PT_OPTIONS} -- ${PT_COMMAND})
endfunction()
