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
