# The offline speech recogniser without its channel object: audio blocks, the recognition's
# rules and the PocketSphinx decoder. Included by the host and by its fuzz target.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
find_package(PkgConfig REQUIRED)
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx)
pkg_get_variable(POCKETSPHINX_MODEL_DIR pocketsphinx modeldir)
# Debian's pocketsphinx.pc names an include folder that no package creates; CMake refuses a
# missing one, so only those that exist are used.
set(POCKETSPHINX_INCLUDES "")
foreach(dir IN LISTS POCKETSPHINX_INCLUDE_DIRS)
  if(IS_DIRECTORY "${dir}")
    list(APPEND POCKETSPHINX_INCLUDES "${dir}")
  endif()
endforeach()

set(SPEECH_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(brivana_speech STATIC ${SPEECH_DIR}/pcm_block.cpp ${SPEECH_DIR}/speech_session.cpp
  ${SPEECH_DIR}/pocketsphinx_decoder.cpp)
target_include_directories(brivana_speech PUBLIC ${SPEECH_DIR} PRIVATE ${POCKETSPHINX_INCLUDES})
target_compile_definitions(brivana_speech PRIVATE BRIVANA_SPEECH_MODEL_DIR="${POCKETSPHINX_MODEL_DIR}")
target_link_libraries(brivana_speech PUBLIC Qt6::Core PRIVATE ${POCKETSPHINX_LINK_LIBRARIES})
