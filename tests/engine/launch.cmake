# The real system opener, started for real against a recorder that stands in for the user's
# browser and mail client. A program of its own: it sets up its environment before anything runs.
add_executable(qola_launch_tests ${CMAKE_CURRENT_SOURCE_DIR}/launch_probe.cpp)
target_link_libraries(qola_launch_tests PRIVATE qola_host GTest::gtest)
target_compile_definitions(qola_launch_tests PRIVATE
  QOLA_RECORDER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/launch/recorder.sh")
gtest_discover_tests(qola_launch_tests DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS launch TIMEOUT 60)
