# Facts of QOLA that the native code, the page scripts, the interface document and the tests share.
# Each is written here once; the build writes it into the generated C++ header
# (shell/core/facts.hpp.in, shell/host/invoke_protocol.hpp.in), the configured document and scripts,
# and the environment of the browser tests. Change a fact here and everything follows.

set(QOLA_PRODUCT_NAME "QOLA")
set(QOLA_VERSION "1.39.1")
# The reverse-domain identifier: also the name of the web view's storage folders.
set(QOLA_IDENTIFIER "app.qola.desktop")
# The label of the program's one window; both commands and the grant accept no other.
set(QOLA_MAIN_WINDOW_LABEL "main")

# The custom scheme and host under which the host serves the embedded assets: the page's origin.
set(QOLA_ASSET_SCHEME "qola")
set(QOLA_ASSET_HOST "localhost")
# The host name that stands for the application's own origin over http and https. It lies under
# the reserved ".invalid" top-level domain, so it can never reach a server. The navigation filter and
# the page-side bridge must agree on it.
set(QOLA_LOCAL_ASSET_HOST "qola.invalid")

# The invoke channel between the page-side API script and the native host: the engine's message
# handler, the placeholder that the process's key replaces, and the slice size of long texts (in
# UTF-16 code units).
set(QOLA_INVOKE_HANDLER "qolaInvoke")
set(QOLA_INVOKE_KEY_PLACEHOLDER "__QOLA_INVOKE_KEY__")
# 1 MiB, measured with the export benchmark: freezes and stalls under 50 ms, as fast as 2 MiB.
set(QOLA_INVOKE_SLICE_UNITS 1048576 CACHE STRING
  "Longest slice of a long text on the invoke channel, in UTF-16 code units")
# A slice must hold a whole surrogate pair, or the page could never move past one.
if(NOT QOLA_INVOKE_SLICE_UNITS MATCHES "^[1-9][0-9]*$" OR QOLA_INVOKE_SLICE_UNITS LESS 2)
  message(FATAL_ERROR "QOLA_INVOKE_SLICE_UNITS must be a whole number of at least 2")
endif()
