# The asset benchmark's interface document: generated at the product's size (7.9 MB), then
# compressed and hashed by the build's own asset tool beside the real bridge, as the shipped
# document is. Compressing it at the densest setting takes some 20 s, once.
add_executable(qola_bench_document ${CMAKE_CURRENT_LIST_DIR}/bench_document_tool.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/bench_document.cpp)
set(bench_assets_dir ${CMAKE_CURRENT_BINARY_DIR}/bench-assets)
file(MAKE_DIRECTORY ${bench_assets_dir})
add_custom_command(OUTPUT ${bench_assets_dir}/index.html
  COMMAND qola_bench_document ${bench_assets_dir}/index.html
  DEPENDS qola_bench_document
  COMMENT "Generating the asset benchmark's 7.9 MB document"
  VERBATIM)
add_custom_command(OUTPUT ${bench_assets_dir}/bench_assets.cpp
  COMMAND qola-asset-tool
          --document /index.html=${bench_assets_dir}/index.html
          --script /desktop-bridge.js=${CMAKE_BINARY_DIR}/assets/desktop-bridge.js
          --out ${bench_assets_dir}/bench_assets.cpp
          --namespace qola::bench
  DEPENDS qola-asset-tool ${bench_assets_dir}/index.html ${CMAKE_BINARY_DIR}/assets/desktop-bridge.js
  COMMENT "Compressing the asset benchmark's document and hashing its scripts"
  VERBATIM)
add_library(qola_bench_assets STATIC ${bench_assets_dir}/bench_assets.cpp)
target_link_libraries(qola_bench_assets PUBLIC qola_core)
target_link_libraries(qola_shell_asset_bench PRIVATE qola_bench_assets)
