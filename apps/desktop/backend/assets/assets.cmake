# The embedded web interface: the web build's output (apps/desktop/web/dist, made by `npm run build`;
# absent until then) becomes a generated source of Brotli streams in zelvik_kesta_lib.
set(kesta_web_dist ${CMAKE_SOURCE_DIR}/apps/desktop/web/dist)
file(GLOB_RECURSE kesta_web_dist_files CONFIGURE_DEPENDS ${kesta_web_dist}/*)

add_executable(kesta_embed_assets ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
target_link_libraries(kesta_embed_assets PRIVATE PkgConfig::BROTLI)

set(kesta_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
add_custom_command(OUTPUT ${kesta_assets_cpp}
                   COMMAND kesta_embed_assets ${kesta_web_dist} ${kesta_assets_cpp}
                   DEPENDS kesta_embed_assets ${kesta_web_dist_files}
                   COMMENT "Embedding the web interface"
                   VERBATIM)
target_sources(zelvik_kesta_lib PRIVATE ${kesta_assets_cpp})
