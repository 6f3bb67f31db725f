# GTK's own save dialog, driven with xdotool as a user would drive it: the engine test program with
# QOLA_TEST_REAL_DIALOG=1 shows the real dialog in place of the fake. Without the variable these
# cases skip, so the ordinary discovery lists them as skipped. They run alone: the keyboard focus
# they set and the keys they send belong to the whole X display.
# (Every property holds a single value: CMake 3.25's discovery splits list values apart.)
gtest_discover_tests(qola_engine_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "RealSaveDialog.*"
  TEST_PREFIX "real_dialog."
  PROPERTIES LABELS real_dialog TIMEOUT 120 RUN_SERIAL TRUE ENVIRONMENT QOLA_TEST_REAL_DIALOG=1)
