# exec -> DOMContentLoaded of the shell against a bare WebKitGTK program serving the same bytes.
add_executable(qola_bare_webkit ${CMAKE_CURRENT_LIST_DIR}/bare_webkit.cpp)
target_link_libraries(qola_bare_webkit PRIVATE qola_test_support)
target_compile_definitions(qola_shell_startup_bench PRIVATE
  QOLA_BARE_WEBKIT="$<TARGET_FILE:qola_bare_webkit>"
  QOLA_BENCH_DOCUMENT="${CMAKE_BINARY_DIR}/assets/index.html"
  QOLA_BENCH_BRIDGE="${CMAKE_BINARY_DIR}/assets/desktop-bridge.js")
add_dependencies(qola_shell_startup_bench qola_bare_webkit)
