# Texts the program carries inside itself: the open-source notices, generated into a source of
# zelvik_kesta_lib from resources/third-party-notices.txt.
set(kesta_notices_txt ${CMAKE_CURRENT_LIST_DIR}/third-party-notices.txt)
set(kesta_notices_cpp ${CMAKE_CURRENT_BINARY_DIR}/third_party_notices.cpp)
add_custom_command(OUTPUT ${kesta_notices_cpp}
                   COMMAND ${CMAKE_COMMAND} -DINPUT=${kesta_notices_txt} -DOUTPUT=${kesta_notices_cpp}
                           -DFUNCTION=third_party_notices_resource -DLIMIT=16777216
                           -P ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
                   DEPENDS ${kesta_notices_txt} ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
                   COMMENT "Embedding the open-source notices"
                   VERBATIM)
target_sources(zelvik_kesta_lib PRIVATE ${kesta_notices_cpp})
# The application's icon, which serve mode answers as /favicon.ico.
set(kesta_icon_svg ${CMAKE_CURRENT_LIST_DIR}/app-icon.svg)
set(kesta_icon_cpp ${CMAKE_CURRENT_BINARY_DIR}/app_icon.cpp)
add_custom_command(OUTPUT ${kesta_icon_cpp}
                   COMMAND ${CMAKE_COMMAND} -DINPUT=${kesta_icon_svg} -DOUTPUT=${kesta_icon_cpp}
                           -DFUNCTION=app_icon_svg_resource -DLIMIT=65536
                           -P ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
                   DEPENDS ${kesta_icon_svg} ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
                   COMMENT "Embedding the application's icon"
                   VERBATIM)
target_sources(zelvik_kesta_lib PRIVATE ${kesta_icon_cpp})
