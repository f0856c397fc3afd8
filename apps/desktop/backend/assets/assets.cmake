# The embedded web interface: the web build's output (apps/desktop/web/dist, made by `npm run build`;
# absent until then) becomes a generated source of Brotli streams in kesta_app_assets.
set(kesta_web_dist ${CMAKE_SOURCE_DIR}/apps/desktop/web/dist)
file(GLOB_RECURSE kesta_web_dist_files CONFIGURE_DEPENDS ${kesta_web_dist}/*)

# The web build is a step of this build, so that Ninja runs it beside the C++ compiles instead of
# before them. Without the npm packages (scripts/install-deps installs them) it leaves dist/ as it
# is; the glob below notices their installation.
set(kesta_web ${CMAKE_SOURCE_DIR}/apps/desktop/web)
set(kesta_web_stamp ${CMAKE_CURRENT_BINARY_DIR}/web-build.stamp)
file(GLOB_RECURSE kesta_web_sources CONFIGURE_DEPENDS ${kesta_web}/src/* ${kesta_web}/public/*)
file(GLOB kesta_web_files CONFIGURE_DEPENDS ${kesta_web}/index.html ${kesta_web}/package.json
     ${kesta_web}/package-lock.json ${kesta_web}/tsconfig*.json ${kesta_web}/vite.config.ts
     ${kesta_web}/node_modules/.install-stamp)
add_custom_command(OUTPUT ${kesta_web_stamp}
                   COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-web --if-installed
                   COMMAND ${CMAKE_COMMAND} -E touch ${kesta_web_stamp}
                   DEPENDS ${kesta_web_sources} ${kesta_web_files}
                   COMMENT "Building the web interface"
                   VERBATIM)

add_executable(kesta_embed_assets ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
target_link_libraries(kesta_embed_assets PRIVATE PkgConfig::BROTLI)

set(kesta_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
add_custom_command(OUTPUT ${kesta_assets_cpp}
                   COMMAND kesta_embed_assets ${kesta_web_dist} ${kesta_assets_cpp}
                   DEPENDS kesta_embed_assets ${kesta_web_stamp} ${kesta_web_dist_files}
                   COMMENT "Embedding the web interface"
                   VERBATIM)
target_sources(kesta_app_assets PRIVATE ${kesta_assets_cpp})
