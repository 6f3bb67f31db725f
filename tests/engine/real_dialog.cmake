# GTK's own save dialog, driven with xdotool as a user would drive it. They run alone: the keyboard
# focus they set and the keys they send belong to the whole X display.
gtest_discover_tests(qola_engine_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "RealSaveDialog.*"
  TEST_PREFIX "real_dialog."
  PROPERTIES LABELS real_dialog TIMEOUT 120 RUN_SERIAL TRUE)
